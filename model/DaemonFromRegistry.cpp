// The Daemon built from the registry is kept apart from the rest of the
// Daemon so that programs which never read the registry do not link the
// definition storage.
#include "model/Definition.h"

namespace Sprocklet {

namespace detail {
void MakeCurrent(Daemon* daemon);
}

Daemon::Daemon(const TString<wchar_t>& serviceName) {
    LoadFromRegistry(serviceName);
    detail::MakeCurrent(this);
}

}  // namespace Sprocklet
