#pragma once
#include <deque>
#include <string>
#include <vector>

#include "ofMain.h"
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"
#include "ofxOscBundle.h"
#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"
#include "ofxXmlSettings.h"
#include "oscGrabberLayer.h"
#include "oscImage.h"
#include "oscVPlayer.h"

// The media server: reads its settings and media list, turns OSC messages into changes of the
// layer slots, the camera and the blob tracker, reports to the controller and draws the slots.
class testApp : public ofBaseApp {
 public:
  testApp();
  ~testApp() override;

  void setup() override;
  void update() override;
  void draw() override;

  void keyPressed(int key) override;
  void mouseMoved(int x, int y) override;
  void mouseDragged(int x, int y, int button) override;
  void mousePressed(int x, int y, int button) override;
  void mouseReleased(int x, int y, int button) override;
  using ofBaseApp::mouseReleased;

  bool initGrabberDevice(int id);
  void loadMedia();
  void clearAll();

  ofxOscReceiver receiver;
  ofxOscSender sender;
  bool oscReady;
  ofxXmlSettings xml;
  std::string logLine;
  int verbose;
  int numOfLayers;
  int reportInput;
  bool grabberReady;
  ofVideoGrabber grabber;
  std::vector<oscGrabberLayer> grabberLayers;
  std::vector<oscVPlayer> players;
  std::vector<oscImage> images;
  ofxCvColorImage colorImage;
  ofxCvGrayscaleImage grayImage;
  ofxCvGrayscaleImage grayBackground;
  ofxCvGrayscaleImage grayDifference;
  ofxCvContourFinder contourFinder;
  int threshold;
  bool learnBackground;
  bool openCvEnabled;
  bool plotBlobs;

  // One row per OSC address, in the order in which addresses are compared.
  using Handler = void (testApp::*)(ofxOscMessage& m);
  struct Command {
    const char* address;
    Handler handler;
  };
  static const Command commands[];

 private:
  bool dispatch(ofxOscMessage& m);
  bool slotInRange(const ofxOscMessage& m);
  void echo(const ofxOscMessage& m, bool unrecognized);
  void sendMouse(const char* address, int x, int y, int button, bool withButton);
  void allocateBlobImages();
  void blobPass();
  void drawBlobs();
  void movieStage();
  void clearSlots();
  bool mediaSlotInRange(const char* kind, int entry, int slot);

  // Loads run off the frame loop. The commands for a slot's movie (image) that arrive while
  // it loads wait here, in their order, until the load has ended; a close of that slot or a
  // clear gives the load up instead, and the commands then act on the empty slot.
  void finishLoads();
  bool holdForLoad(ofxOscMessage& m);
  void runHeld(int slot, bool movie);
  void giveUpLoads(int slot, bool movie);
  void runMessage(ofxOscMessage& m);
  std::vector<std::deque<ofxOscMessage>> heldForMovie;
  std::vector<std::deque<ofxOscMessage>> heldForImage;

  // Server commands
  void serverVerbose(ofxOscMessage& m);
  void serverReportInput(ofxOscMessage& m);
  void serverPing(ofxOscMessage& m);
  void serverClear(ofxOscMessage& m);
  void serverBgColor(ofxOscMessage& m);
  void serverFps(ofxOscMessage& m);
  void serverCursor(ofxOscMessage& m);
  void serverInitGrabberDevice(ofxOscMessage& m);
  void serverCloseGrabberDevice(ofxOscMessage& m);
  void serverListGrabberDevices(ofxOscMessage& m);
  void serverGrabberDeviceControls(ofxOscMessage& m);
  // Movie layers
  void playerSetup(ofxOscMessage& m);
  void playerClose(ofxOscMessage& m);
  void playerPlay(ofxOscMessage& m);
  void playerPause(ofxOscMessage& m);
  void playerX(ofxOscMessage& m);
  void playerY(ofxOscMessage& m);
  void playerWidth(ofxOscMessage& m);
  void playerHeight(ofxOscMessage& m);
  void playerResetSize(ofxOscMessage& m);
  void playerSpeed(ofxOscMessage& m);
  void playerLoop(ofxOscMessage& m);
  void playerFrame(ofxOscMessage& m);
  void playerRender(ofxOscMessage& m);
  void playerVolume(ofxOscMessage& m);
  // Camera views
  void grabberSetup(ofxOscMessage& m);
  void grabberClose(ofxOscMessage& m);
  void grabberRender(ofxOscMessage& m);
  void grabberX(ofxOscMessage& m);
  void grabberY(ofxOscMessage& m);
  void grabberResetSize(ofxOscMessage& m);
  void grabberWidth(ofxOscMessage& m);
  void grabberHeight(ofxOscMessage& m);
  // Image layers
  void imageSetup(ofxOscMessage& m);
  void imageClose(ofxOscMessage& m);
  void imageRender(ofxOscMessage& m);
  void imageAlpha(ofxOscMessage& m);
  void imageX(ofxOscMessage& m);
  void imageY(ofxOscMessage& m);
  void imageWidth(ofxOscMessage& m);
  void imageHeight(ofxOscMessage& m);
  void imageResetSize(ofxOscMessage& m);
  // Blob tracker
  void opencvEnable(ofxOscMessage& m);
  void opencvThreshold(ofxOscMessage& m);
  void opencvPlotBlobs(ofxOscMessage& m);
};
