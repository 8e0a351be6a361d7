// The installed host hooks (none until the host installs them).

#include "api/host_hooks.h"

namespace kesta {

namespace {
HostHooks g_hooks;
}

void host_install_hooks(const HostHooks& hooks) { g_hooks = hooks; }

const HostHooks& host_hooks() { return g_hooks; }

}  // namespace kesta
