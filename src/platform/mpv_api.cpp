/*
 * Fills the table of libmpv function pointers by looking up each exported name in a loaded
 * QLibrary. The pointers' declared types supply the casts, and one missing name fails the whole
 * lookup.
 */
#include "platform/mpv_api.h"

#include <QLibrary>

namespace {

// Function is deduced from the member passed in, so the signature comes from mpv's header; nothing
// checks that the name belongs to that member.
template <typename Function> bool resolveOne(QLibrary& library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(library.resolve(name));
    return function != nullptr;
}

} // namespace

bool MpvApi::resolve(QLibrary& library) {
    // Stops at the first missing name and leaves the later pointers as they were, so the table is
    // complete only after true.
    return resolveOne(library, "mpv_create", create) && resolveOne(library, "mpv_initialize", initialize) &&
           resolveOne(library, "mpv_terminate_destroy", terminateDestroy) &&
           resolveOne(library, "mpv_error_string", errorString) &&
           resolveOne(library, "mpv_set_option_string", setOptionString) &&
           resolveOne(library, "mpv_get_property_string", getPropertyString) && resolveOne(library, "mpv_free", free) &&
           resolveOne(library, "mpv_command", command) && resolveOne(library, "mpv_command_ret", commandRet) &&
           resolveOne(library, "mpv_free_node_contents", freeNodeContents) &&
           resolveOne(library, "mpv_wait_event", waitEvent) &&
           resolveOne(library, "mpv_set_wakeup_callback", setWakeupCallback) &&
           resolveOne(library, "mpv_render_context_create", renderContextCreate) &&
           resolveOne(library, "mpv_render_context_set_update_callback", renderContextSetUpdateCallback) &&
           resolveOne(library, "mpv_render_context_update", renderContextUpdate) &&
           resolveOne(library, "mpv_render_context_render", renderContextRender) &&
           resolveOne(library, "mpv_render_context_free", renderContextFree);
}
