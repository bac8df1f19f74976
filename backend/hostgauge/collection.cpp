#include "collection.hpp"

// Stand-in until the figures are collected: the record is left as it is.
void getSystemData(Mensagem& /*message*/) {}
