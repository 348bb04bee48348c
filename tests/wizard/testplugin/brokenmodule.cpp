// Plug-in libraries that are broken in one way each, built from this file with NOX_BROKEN_KIND set:
//   1  qvz_unresolved.so: its entry point calls a function that no library provides;
//   2  qvz_noentry.so:    it exports no entry point;
//   3  qvz_throws.so:     its entry point throws.
#include <stdexcept>

#include "wizard/noxpluginlibrary.h"

class TNoxPluginManager;
class TNoxXmlElement;

#if NOX_BROKEN_KIND == 1

// Declared as a framework function would be, defined nowhere.
extern "C" bool nox_function_that_nobody_provides(TNoxPluginManager *manager);

NOX_PLUGIN_EXPORT bool nox_plugin_init(TNoxPluginManager *manager, TNoxXmlElement *)
{
    return nox_function_that_nobody_provides(manager);
}

#elif NOX_BROKEN_KIND == 2

NOX_PLUGIN_EXPORT bool nox_plugin_init_misspelt(TNoxPluginManager *, TNoxXmlElement *)
{
    return true;
}

#elif NOX_BROKEN_KIND == 3

NOX_PLUGIN_EXPORT bool nox_plugin_init(TNoxPluginManager *, TNoxXmlElement *)
{
    throw std::runtime_error("the broken module refuses to start");
}

#else
#error "NOX_BROKEN_KIND must be 1, 2 or 3"
#endif
