#pragma once
// Everything the server uses of the toolkit.
#include "ofAppGlutWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofConstants.h"
#include "ofGraphics.h"
#include "ofImage.h"
#include "ofLog.h"
#include "ofTypes.h"
#include "ofUtils.h"
#include "ofVideoGrabber.h"
#include "ofVideoPlayer.h"
