#include "frame/main.h"

int main() { frame::runShow(); }
