/*
 * Registers the icon bundle once per process; later calls do nothing.
 */
#include "app_icons.h"

#include <gio/gio.h>

extern "C" void tavik_icons_register_resource(void);

namespace tavik {

void register_app_icons() {
  static const bool once = (tavik_icons_register_resource(), true);
  (void)once;
}

}  // namespace tavik
