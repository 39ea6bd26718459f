#include "viewer/app/testing/fake_app_window.h"
