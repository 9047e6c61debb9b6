// Placeholder: filled in with the upload client. No manager exists yet.
#include "upload/upload_manager.h"

void upload_global_manager_destroy(void) {}
