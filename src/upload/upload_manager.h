// The process's upload manager and its thread.
#ifndef TARVEX_UPLOAD_UPLOAD_MANAGER_H
#define TARVEX_UPLOAD_UPLOAD_MANAGER_H

// Stops and frees the upload manager, when there is one; the runtime's stop
// calls it with global_lock released.
void upload_global_manager_destroy(void);

#endif
