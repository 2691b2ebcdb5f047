#include "app/GUI.h"

int main() {
  GUI::Start();
  return 0;
}
