/*
 * Gives the extern declaration its one object, starting from member defaults.
 */
#include "core/settings.h"

SettingsRecord Settings;
