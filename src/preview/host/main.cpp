// The extension executable: its entry point only hands over to the platform.
#include "preview/quicklook.h"

using namespace tolvu;

int main(int argc, char** argv) { return NSExtensionMain(argc, argv); }
