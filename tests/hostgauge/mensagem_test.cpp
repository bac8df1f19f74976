#include "mensagem.hpp"

#include <gtest/gtest.h>

TEST(Mensagem, InitialValues) {
  const Mensagem m;
  EXPECT_EQ(m.Controle, "ready");
  EXPECT_EQ(m.TemBateria, 1);
  EXPECT_EQ(m.Estado, "N/A");
  EXPECT_EQ(m.ModeloCPU, "N/A");
}
