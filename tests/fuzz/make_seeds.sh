#!/usr/bin/env bash
# make_seeds.sh OUT MAKE_FUZZ_SEEDS
# Writes the seed corpus of every fuzz target into OUT/<target>/ (emptied first): the
# fixture stores and our writer's sample store (and Outlook's empty store when the shared
# reference folder is beside the checkout), what make_fuzz_seeds derives from them and
# from the test messages, the fixture archives of the archive reader's tests, the pages of
# the rendering tests (html_seeds/) for the HTML sanitiser, the mailboxes of the mailbox
# reader's golden folder, and a few server answers (imap_seeds/).
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
out="$1"
maker="$2"
rm -rf "$out"
mkdir -p "$out/fuzz_page_scan" "$out/fuzz_olm_archive"
python3 "$src/tests/pstreader/make_fixture.py" ansi "$out/fuzz_page_scan/ansi.pst" >/dev/null
python3 "$src/tests/pstreader/make_fixture.py" 4k "$out/fuzz_page_scan/4k.pst" >/dev/null
for ref in "$src/../shared/reference" "$src/../../shared/reference"; do
  if [ -f "$ref/outlook-empty.pst" ]; then cp "$ref/outlook-empty.pst" "$out/fuzz_page_scan/"; break; fi
done
stores=("$out"/fuzz_page_scan/*.pst)
"$maker" "$out" "$src" "${stores[@]}" >/dev/null
mkdir -p "$out/fuzz_html_sanitizer"
cp "$src/tests/fuzz/html_seeds/"*.html "$out/fuzz_html_sanitizer/"
mkdir -p "$out/fuzz_mailbox_reader" "$out/fuzz_imap_response"
cp "$src/tests/fuzz/imap_seeds/"* "$out/fuzz_imap_response/"
find "$src/tests/mailbox/golden" -type f ! -name "*.rows" -exec cp {} "$out/fuzz_mailbox_reader/" \;
for v in standard descriptors zip64 cut-standard; do
  python3 "$src/tests/olm/olm_fixture.py" "$out/fuzz_olm_archive/$v.olm" "$v" >/dev/null
done
