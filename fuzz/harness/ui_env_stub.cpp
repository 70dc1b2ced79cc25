// The UI readers' environment under the fuzzer: board paths below fuzzRoot, no programs run,
// no clock.
#include "ui_env.h"

std::string fuzzRoot;

namespace {
unsigned int noStamp() {
    return 0;
}
void noSleep(unsigned int) {}
int noShell(const std::string&) {
    return -1;
}
int noArgv(const std::vector<std::string>&) {
    return -1;
}
ssize_t noWrite(int, const void*, size_t len) {
    return static_cast<ssize_t>(len);
}
std::string rootedPath(const std::string& p) {
    return fuzzRoot + p;
}
time_t noClock() {
    return 0;
}
ui_env g_env = uiDefaultEnv();
}  // namespace

ui_env uiDefaultEnv(void) {
    return ui_env{noStamp, noSleep, noSleep, noShell, noArgv, noWrite, rootedPath, noClock};
}
const ui_env& uiEnv(void) {
    return g_env;
}
void uiSetEnv(const ui_env* env) {
    g_env = env ? *env : uiDefaultEnv();
}
bool uiRunOk(const std::vector<std::string>&) {
    return false;
}
