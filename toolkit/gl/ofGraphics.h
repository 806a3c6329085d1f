#pragma once
#include <vector>

#include "ofTypes.h"

// Drawing state. The window is cleared to the background colour before every frame;
// coordinates are window pixels, origin at the top left, y downward.
void ofBackground(int r, int g, int b, int a = 255);
void ofGetBackground(float rgba[4]);  // 0..1 per component

void ofSetColor(int r, int g, int b, int a = 255);
void ofSetHexColor(int hexColor);
void ofEnableAlphaBlending();
void ofDisableAlphaBlending();

void ofFill();
void ofNoFill();
void ofPushStyle();
void ofPopStyle();

void ofRect(float x, float y, float w, float h);
// An open line through the points, in order.
void ofDrawLineStrip(const std::vector<ofPoint>& points, float offsetX = 0, float offsetY = 0, float scaleX = 1,
                     float scaleY = 1);

// Sets up the projection so that one unit is one window pixel, origin top left.
void ofSetupScreen(int width, int height);
