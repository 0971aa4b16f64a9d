#!/usr/bin/env python3
"""scripts/check-layers on small planted trees (made in a temporary folder) and on the repository itself."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "check-layers")

# A tree whose includes all point down the real order: the window over the dialogs over the shared pieces, the
# engine over the mailbox reader over the platform, a sub-folder of platform over another.
CLEAN = {
    "ui/main_frame.cpp": '#include "dialogs/find_dialog.h"\n#include "widgets/tree_model.h"\n#include "app/log.h"\n',
    "dialogs/find_dialog.h": '#include "widgets/tree_model.h"\n#include "engine/save_job.h"\n',
    "widgets/tree_model.h": '#include "platform/core/settings.h"\n',
    "app/log.h": '#include <string>\n#include "platform/core/paths.h"\n',
    "engine/save_job.h": '#include "mailbox/mbox_reader.h"\n#include "engine/pstreader/pst_parser.h"\n',
    "engine/pstreader/pst_parser.h": '#include "platform/core/file641.h"\n#include "store_types.h"\n',
    "mailbox/mbox_reader.h": '#include "platform/core/file641.h"\n',
    "platform/mime/email.h": '#include "platform/core/paths.h"\n',
    "platform/core/paths.h": "#pragma once\n",
    "platform/core/settings.h": "#pragma once\n",
    "platform/core/file641.h": "#pragma once\n",
    "tests/mailbox/scan_test.cpp": '#include "ui/main_frame.h"\n#include "mailbox/mbox_reader.h"\n',
    "platform/pst/ndb/page.h": '#include "../../core/paths.h"\n#include <platform/mapi/tags.h>\n',
    "platform/items/render.h": '#include "platform/pst/ndb/page.h"\n',
    "platform/mapi/tags.h": "#pragma once\n",
    # Libraries link down the order; the program sits on top of what it is made of.
    "ui/CMakeLists.txt": "add_library(mm_ui STATIC main_frame.cpp)\ntarget_link_libraries(mm_ui PUBLIC mm_dialogs mm_app)\n"
                         "target_link_libraries(MailMigrator PRIVATE mm_ui)\n",
    "dialogs/CMakeLists.txt": "add_library(mm_dialogs STATIC find_dialog.cpp)\n"
                              "target_link_libraries(mm_dialogs PUBLIC  # the save engine\n  mm_engine mm_platform)\n",
    "app/CMakeLists.txt": "add_library(mm_app STATIC log.cpp)\nadd_executable(MailMigrator main.cpp)\n"
                          "target_link_libraries(MailMigrator PRIVATE mm_app)\n",
    "engine/CMakeLists.txt": "add_library(mm_engine STATIC save_job.cpp)\ntarget_link_libraries(mm_engine PUBLIC mm_platform)\n",
    "platform/core/CMakeLists.txt": "add_library(mm_platform STATIC paths.cpp)\n",
}


def plant(files, root):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        top = os.path.join(root, rel.split("/")[0], "CMakeLists.txt")
        if not os.path.exists(top):
            open(top, "w").close()


def run(root):
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def check_planted(self, changes):
        files = dict(CLEAN)
        files.update(changes)
        with tempfile.TemporaryDirectory() as root:
            plant(files, root)
            return run(root)

    def test_clean_tree_passes(self):
        code, out = self.check_planted({})
        self.assertEqual(code, 0, out)

    def test_upward_include_fails(self):
        # The mailbox reader reaching up into the engine, as it once did for the 64-bit file.
        code, out = self.check_planted({"mailbox/mbox_reader.h": '#include "engine/file641.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn('mailbox/mbox_reader.h:1: #include "engine/file641.h" points up, from mailbox/ to engine/', out)

    def test_dialog_including_the_window_fails(self):
        code, out = self.check_planted({"dialogs/find_dialog.cpp": '#include <wx/dialog.h>\n\n  #  include "ui/main_frame.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn("dialogs/find_dialog.cpp:3:", out)
        self.assertIn("from dialogs/ to ui/", out)

    def test_include_between_folders_of_one_line_fails(self):
        code, out = self.check_planted({"agent/main.cpp": '#include "bridge/exports.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn("joins agent/ and bridge/", out)

    def test_cycle_between_sub_folders_fails(self):
        # Neither include points up the written order (both stay in platform/), but together they close a cycle.
        code, out = self.check_planted({"platform/core/paths.h": '#include "platform/mime/email.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn("a cycle between the folders platform/core/, platform/mime/", out)
        self.assertIn('platform/core/paths.h:1: #include "platform/mime/email.h"', out)

    def test_folder_with_no_place_in_the_order_fails(self):
        code, out = self.check_planted({"newpart/reader.cpp": '#include "platform/core/paths.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn("newpart/: a source folder with no line in the order", out)

    def test_platform_library_including_a_higher_one_fails(self):
        # The lowest store layer reaching up into the renderer: both are under platform/, in the order of its libraries.
        code, out = self.check_planted({"platform/pst/ndb/block.cpp": '#include "platform/items/render.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn('platform/pst/ndb/block.cpp:1: #include "platform/items/render.h" points up, from platform/pst/ to '
                      'platform/items/', out)

    def test_include_in_any_form_is_resolved(self):
        cases = {
            "a step out of the folder": ('#include "../ui/main_frame.h"\n',
                                         'dialogs/find_dialog.cpp:1: #include "../ui/main_frame.h" points up, from dialogs/ to ui/'),
            "angle brackets": ("#include <ui/main_frame.h>\n",
                               'dialogs/find_dialog.cpp:1: #include <ui/main_frame.h> points up, from dialogs/ to ui/'),
            "spaces and a comment": ("  #  include   <ui/main_frame.h>  // the window\n",
                                     'dialogs/find_dialog.cpp:1: #include <ui/main_frame.h> points up, from dialogs/ to ui/'),
        }
        for name, (text, expected) in cases.items():
            with self.subTest(name):
                code, out = self.check_planted({"dialogs/find_dialog.cpp": text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_library_linking_a_higher_one_fails(self):
        cases = {
            "a top-level folder": ("dialogs/CMakeLists.txt",
                                   "add_library(mm_dialogs STATIC find_dialog.cpp)\ntarget_link_libraries(mm_dialogs\n  PUBLIC mm_ui)\n",
                                   "dialogs/CMakeLists.txt:2: mm_dialogs links mm_ui: it points up, from dialogs/ to ui/"),
            "a platform library": ("platform/core/CMakeLists.txt",
                                   "add_library(mm_platform STATIC paths.cpp)\ntarget_link_libraries(mm_platform PUBLIC mm_engine)\n",
                                   "mm_platform links mm_engine: it points up, from platform/ to engine/"),
        }
        for name, (path, text, expected) in cases.items():
            with self.subTest(name):
                code, out = self.check_planted({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_platform_library_with_no_place_in_the_order_fails(self):
        code, out = self.check_planted({"platform/renderer/CMakeLists.txt": "add_library(mm_renderer STATIC r.cpp)\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("platform/renderer/: a library with no line in the platform order", out)

    def test_repository_passes(self):
        code, out = run(REPO)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
