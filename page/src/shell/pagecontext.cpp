#include "shell/pagecontext.h"

#include "server/serverstore.h"
#include "session/session.h"

namespace skein {

Preferences &PageContext::prefs() const
{
    return server.preferences();
}

PageContext sessionContext(Session &session, Toasts *toasts)
{
    return {session.host(),      session.i18n(),         session.server(),   &session.mounts(), toasts,
            &session.watchdog(), &session.cronRestart(), &session.storage(), &session};
}

} // namespace skein
