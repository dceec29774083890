/*
 * Holds the run's settings record, replaced whole on reset, in layout alone when widened.
 */
#include "base/settings.h"

settings_record settings;

void reset_settings() { settings = settings_record{}; }

void use_wide_layout() { settings.layout = wide_layout; }
