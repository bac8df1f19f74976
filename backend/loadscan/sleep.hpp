#pragma once

// Sleeps `seconds` whole, whatever interrupts it.
void sleepSeconds(unsigned seconds);
