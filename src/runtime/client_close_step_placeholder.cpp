// Placeholder: replaced by the client context and request engine, which
// owns client_destroy_request. Until clients exist there is nothing to do.
#include "runtime/client_close_step.h"

void client_destroy_request(client_ctx* client) { (void)client; }
