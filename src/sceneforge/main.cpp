// sceneforge: the vision-map build of one map from the command line (see Sceneforge.h).
#include "sceneforge/Sceneforge.h"

int main(int argc, char** argv) { return sceneforge::Main(argc, argv); }
