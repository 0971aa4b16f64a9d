// A stand-in for the bridge library: a few of its export names, each answering 100 + its slot.
extern "C" {
__attribute__((visibility("default"))) int _CreatePstFile() { return 100; }
__attribute__((visibility("default"))) int _SetBody() { return 107; }
__attribute__((visibility("default"))) int _SaveItemInFolder() { return 136; }
__attribute__((visibility("default"))) int _ConvertMsgToOtherFormat() { return 146; }
__attribute__((visibility("default"))) int _GetToCCBCCFrom() { return 147; }
__attribute__((visibility("default"))) int _NotABridgeExport() { return -1; }
}
