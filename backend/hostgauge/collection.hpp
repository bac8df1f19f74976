#pragma once

#include "mensagem.hpp"

// The collection pass: fills the battery, processor and memory figures of `message` in place.
// A failing step writes its text to standard error and ends the process with its status (1 to 5).
void getSystemData(Mensagem& message);
