#include "collection.hpp"
#include "mensagem.hpp"

int main() {
  Mensagem messageWithData;
  getSystemData(messageWithData);
  return 0;
}
