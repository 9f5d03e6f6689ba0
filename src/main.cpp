// corvella: the desktop program.

#include "app/startup.hpp"

int main(int argc, char** argv) {
  corvella::app::run(argc, argv);
}
