#include "settings/hook_presets.h"

namespace kelvor {

void apply_hook_presets(run_settings& settings) noexcept {
  bool checking_in = false;
  switch (settings.hook_command) {
    case zul_command::none:
      return;
    case zul_command::create:
    case zul_command::replace:
      checking_in = true;
      break;
    case zul_command::reserve:
    case zul_command::fetch:
      checking_in = false;
      break;
  }
  settings.break_at_length = true;
  settings.max_length = default_max_length;
  settings.break_at_fields = true;
  // Files going into the archive have their keywords split and in SCCS form;
  // files coming out get the Ostrane form and whole keywords.
  settings.break_keywords = checking_in;
  settings.keyword_mode =
      checking_in ? keyword_conversion::to_percent : keyword_conversion::to_ampersand;
}

}  // namespace kelvor
