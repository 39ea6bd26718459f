#include "protocol/testing/recording_sink.h"
