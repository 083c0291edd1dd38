// The SQL client's section as the service's settings record holds it (`App.Gorm`).
#include "lib/db/settings.h"
#include "lib/settings/boxed_impl.h"

template class settings::Boxed<settings::Gorm>;
