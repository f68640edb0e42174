// spotscore: descriptor stability along an image sequence (see spotscore_eval.h).
#include "yqKeyspotCheck/spotscore_eval.h"

int main(int argc, char** argv) { return spotscore::RunSpotscore(argc, argv); }
