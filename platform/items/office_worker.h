// The UNO client that the office converter keeps connected to its office: a
// short Python script run by /usr/bin/python3 (python3-uno).
//
// Arguments: the office's pipe name and the seconds to keep trying to connect.
// It prints "READY" once connected (or "FAIL <reason>" and ends), then reads
// one request a line from its standard input:
//   <id> TAB <import filter or empty> TAB <export filter> TAB <filter options> TAB <input URL> TAB <output URL>
// and answers each with "<id> OK" or "<id> ERR <reason>" on one line.
#pragma once

namespace items::detail {

inline constexpr const char* kOfficeWorkerScript = R"PY(
import sys, time
import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def say(text):
    sys.stdout.write(text.replace("\n", " ").replace("\r", " ") + "\n")
    sys.stdout.flush()


def restore_staged_characters(doc):
    # Characters the office's HTML import drops (those whose code point ends in 0000 to 001F past
    # the first 65536) come staged as private-use characters from U+F0100 on: put back.
    try:
        search = doc.createSearchDescriptor()
    except Exception:
        return
    search.SearchRegularExpression = True
    search.setSearchString("[\\x{F0100}-\\x{F031F}]")
    found = doc.findAll(search)
    for i in range(found.getCount()):
        r = found.getByIndex(i)
        s = r.getString()
        if len(s) == 1:
            n = ord(s) - 0xF0100
            r.setString(chr(((n >> 5) << 16) | (n & 31)))


def main():
    pipe = sys.argv[1]
    deadline = time.time() + float(sys.argv[2])
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            break
        except Exception as e:
            if time.time() > deadline:
                say("FAIL cannot reach the office: %s" % e)
                return 1
            time.sleep(0.1)
    say("READY")
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 6:
            say("? ERR malformed request")
            continue
        rid, infilter, outfilter, options, inurl, outurl = fields
        doc = None
        try:
            load = [prop("Hidden", True), prop("ReadOnly", True), prop("UpdateDocMode", 0),
                    prop("MacroExecutionMode", 0)]
            if infilter:
                load.append(prop("FilterName", infilter))
            doc = desktop.loadComponentFromURL(inurl, "_blank", 0, tuple(load))
            if doc is None:
                raise RuntimeError("the document could not be loaded")
            if infilter.startswith("HTML"):
                restore_staged_characters(doc)
            store = [prop("FilterName", outfilter), prop("Overwrite", True)]
            if options:
                store.append(prop("FilterOptions", options))
            doc.storeToURL(outurl, tuple(store))
            say("%s OK" % rid)
        except Exception as e:
            say("%s ERR %s" % (rid, getattr(e, "Message", "") or type(e).__name__ + " " + str(e)))
        finally:
            if doc is not None:
                try:
                    doc.close(True)
                except Exception:
                    try:
                        doc.dispose()
                    except Exception:
                        pass
    return 0


sys.exit(main())
)PY";

}  // namespace items::detail
