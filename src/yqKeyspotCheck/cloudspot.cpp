// cloudspot: offline check of feature-map localization through the Keyspot library.
#include "yqKeyspotCheck/cloudspot/cloudspot_run.h"

int main(int argc, char** argv) { return cloudspot::RunCloudspot(argc, argv, cloudspot::SleepMilliseconds); }
