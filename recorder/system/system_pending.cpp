// Calls into modules that are not in the tree yet. Each group only logs the call; whoever adds
// the module deletes its group here.
#include <cstdio>

#define PENDING(name) printf("[pending] %s\n", name)
