#pragma once
#include <string>
#include <vector>

#include "ofAppBaseWindow.h"
#include "ofBaseApp.h"
#include "ofConstants.h"

// Creates the window (w x h, OF_WINDOW or OF_FULLSCREEN) and its GL context, untitled.
// When no window can be opened it prints an error line on standard error and ends the
// process with exit status 1.
void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode);

// Takes ownership of app: installs the window's event callbacks, calls setup and one update,
// then runs the frame loop. Escape (after keyPressed) and the window's close box end the
// loop: the app's exit hook runs, the app is deleted (its destructor runs) and the process
// ends with status 0. Does not return.
void ofRunApp(ofBaseApp* app);

// Stepping, for tests: ofStartApp does what ofRunApp does up to the loop, and returns.
// ofStepFrame runs one frame (pending window events, update, clear, draw, swap) without
// pacing; it returns false once Escape or the close box asked to end. ofEndApp runs the exit
// hook and deletes the app, as the end of ofRunApp does, but returns.
void ofStartApp(ofBaseApp* app);
bool ofStepFrame();
void ofEndApp();
// Reads back w x h RGB pixels of the window's last drawn frame, top row first.
std::vector<unsigned char> ofReadWindowPixels(int x, int y, int w, int h);

// Window control
void ofSetWindowTitle(const std::string& title);
void ofSetFullscreen(bool fullscreen);  // applied when the next frame is drawn
void ofToggleFullscreen();
int ofGetWindowMode();  // OF_WINDOW or OF_FULLSCREEN, requests included
void ofSetWindowShape(int w, int h);
void ofSetWindowPosition(int x, int y);
int ofGetWindowPositionX();
int ofGetWindowPositionY();
int ofGetWidth();
int ofGetHeight();
int ofGetScreenWidth();
int ofGetScreenHeight();
void ofHideCursor();
void ofShowCursor();

// Target frame rate; 0 (or less) switches pacing off.
void ofSetFrameRate(int targetRate);
float ofGetFrameRate();
int ofGetFrameNum();
