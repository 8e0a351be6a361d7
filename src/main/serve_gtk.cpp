// Browser mode: placeholder until the server lands.
#include "main/host.h"
namespace kesta {
int host_run_serve(const HostArgs&) { return 2; }
}
