#include "run/startup.h"

int main(int argc, char** argv) {
    mirvo::startUp(argc, argv);
}
