/*
 * Defines the global record; a reset assigns a fresh one built from the member initialisers.
 */
#include "base/settings.h"

settings_record settings;

void reset_settings() { settings = settings_record{}; }
