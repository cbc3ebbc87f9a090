/*
 * Makes the plug-in's concrete device behind the agent's provider interface.
 */
#include "kpx7040_r4_provider.h"

#include "kpx7040_r4.h"

SMDSPDevice* KPX7040_R4Provider::create() const { return new KPX7040_R4(); }
