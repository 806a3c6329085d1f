/*
 * Runs the server. setup reads serversettings.xml, binds the OSC receiver and sender, creates
 * numOfLayers slots (each a movie, an image and a camera view) and loads media_load.xml. Each
 * update finishes pending loads and drains the receiver: every message either waits behind its
 * slot's load (holdForLoad) or runs through the commands table (runMessage, dispatch). It then
 * runs the blob pass on new camera frames and sends end-of-movie notices. players, images,
 * grabberLayers, heldForMovie and heldForImage share one slot index.
 */
#include "testApp.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "blobPass.h"

// Address to handler; dispatch needs an exact match, and holdForLoad uses the same table to tell
// known addresses from unknown ones.
const testApp::Command testApp::commands[] = {
    {"/server/verbose", &testApp::serverVerbose},
    {"/server/reportinput", &testApp::serverReportInput},
    {"/server/ping", &testApp::serverPing},
    {"/server/clear", &testApp::serverClear},
    {"/server/bgcolor", &testApp::serverBgColor},
    {"/server/fps", &testApp::serverFps},
    {"/server/cursor", &testApp::serverCursor},
    {"/server/initGrabberDevice", &testApp::serverInitGrabberDevice},
    {"/server/closeGrabberDevice", &testApp::serverCloseGrabberDevice},
    {"/server/listGrabberDevices", &testApp::serverListGrabberDevices},
    {"/server/grabberDeviceControls", &testApp::serverGrabberDeviceControls},
    {"/player/setup", &testApp::playerSetup},
    {"/player/close", &testApp::playerClose},
    {"/player/play", &testApp::playerPlay},
    {"/player/pause", &testApp::playerPause},
    {"/player/x", &testApp::playerX},
    {"/player/y", &testApp::playerY},
    {"/player/width", &testApp::playerWidth},
    {"/player/height", &testApp::playerHeight},
    {"/player/resetsize", &testApp::playerResetSize},
    {"/player/speed", &testApp::playerSpeed},
    {"/player/loop", &testApp::playerLoop},
    {"/player/frame", &testApp::playerFrame},
    {"/player/render", &testApp::playerRender},
    {"/player/volume", &testApp::playerVolume},
    {"/grabber/setup", &testApp::grabberSetup},
    {"/grabber/close", &testApp::grabberClose},
    {"/grabber/render", &testApp::grabberRender},
    {"/grabber/x", &testApp::grabberX},
    {"/grabber/y", &testApp::grabberY},
    {"/grabber/resetsize", &testApp::grabberResetSize},
    {"/grabber/width", &testApp::grabberWidth},
    {"/grabber/height", &testApp::grabberHeight},
    {"/image/setup", &testApp::imageSetup},
    {"/image/close", &testApp::imageClose},
    {"/image/render", &testApp::imageRender},
    {"/image/alpha", &testApp::imageAlpha},
    {"/image/x", &testApp::imageX},
    {"/image/y", &testApp::imageY},
    {"/image/width", &testApp::imageWidth},
    {"/image/height", &testApp::imageHeight},
    {"/image/resetsize", &testApp::imageResetSize},
    {"/opencv", &testApp::opencvEnable},
    {"/opencv/threshold", &testApp::opencvThreshold},
    {"/opencv/plotblobs", &testApp::opencvPlotBlobs},
};

// Ten slots until setup reads the setting; learnBackground starts true, so the first frame the
// blob pass handles becomes the background.
testApp::testApp()
    : oscReady(false),
      numOfLayers(10),
      grabberReady(false),
      threshold(kBlobThreshold),
      learnBackground(true),
      openCvEnabled(false),
      plotBlobs(false) {}

testApp::~testApp() {
  puts("closing down app...................");
  // The slots, whose camera views point at grabber, are emptied before the camera is closed.
  clearAll();
  grabber.close();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void testApp::setup() {
  ofSetLogLevel(OF_LOG_VERBOSE);

  if (xml.loadFile("serversettings.xml")) {
    puts("serversettings.xml loaded!");
  } else {
    puts("unable to load serversettings.xml check data/ folder");
  }

  // Each read names a tag, the value used when it is absent, and the first occurrence of the tag.
  verbose = xml.getValue("Tamberlin:verbose", 1, 0);
  reportInput = xml.getValue("Tamberlin:reportinput", 0, 0);
  std::string host = xml.getValue("Tamberlin:ip", std::string("127.0.0.1"), 0);
  int port = xml.getValue("Tamberlin:port", 9000, 0);

  // A port that cannot be bound leaves nothing to serve: the receiver's one error line says
  // why. Bound, the port is at most 65535, so port + 1 is a number. An unresolvable host leaves
  // the server running without replies (the add-on says why).
  if (!receiver.setup(port)) std::exit(1);
  // Replies go to port + 1 on the configured host.
  sender.setup(host, port + 1);
  // update touches the receiver and sender only once this is set.
  oscReady = true;

  ofSetWindowTitle(xml.getValue("Tamberlin:title", std::string("Tamberlin"), 0));

  // The cursor stays hidden unless the setting is nonzero.
  if (xml.getValue("Tamberlin:cursor", 0, 0) == 0) ofHideCursor();

  if (xml.getValue("Tamberlin:fullscreen", 0, 0) != 0) {
    puts("Tamberlin going fullscreen!");
    ofSetFullscreen(true);
    ofSetWindowShape(ofGetScreenWidth(), ofGetScreenHeight());
  } else {
    int w = xml.getValue("Tamberlin:size:width", 800, 0);
    int h = xml.getValue("Tamberlin:size:height", 600, 0);
    ofSetWindowShape(w, h);
    int x = xml.getValue("Tamberlin:pos:x", 20, 0);
    int y = xml.getValue("Tamberlin:pos:y", 20, 0);
    ofSetWindowPosition(x, y);
  }

  int red = xml.getValue("Tamberlin:color:red", 255, 0);
  int green = xml.getValue("Tamberlin:color:green", 255, 0);
  int blue = xml.getValue("Tamberlin:color:blue", 255, 0);
  ofBackground(red, green, blue, 255);

  ofSetFrameRate(xml.getValue("Tamberlin:fps", 24, 0));

  // A count of zero or below leaves every slot vector empty, since the loop below then never runs.
  numOfLayers = xml.getValue("Tamberlin:numoflayers", 10, 0);
  xml.clear();

  try {
    // reserve takes a size_t, so a negative count is kept away from it.
    if (numOfLayers > 0) {
      players.reserve(numOfLayers);
      grabberLayers.reserve(numOfLayers);
      images.reserve(numOfLayers);
    }
    for (int i = 0; i < numOfLayers; i++) {
      players.push_back(oscVPlayer());
      // Every camera view points at the one grabber member.
      grabberLayers.push_back(oscGrabberLayer(&grabber));
      images.push_back(oscImage());
    }
    // The held queues get one entry per slot, so loops over heldForMovie.size() reach every slot.
    heldForMovie.resize(players.size());
    heldForImage.resize(images.size());
  } catch (const std::bad_alloc&) {
    ofLog(OF_LOG_ERROR, "tamberlin: not enough memory for %i layer slots, lower numoflayers", numOfLayers);
    std::exit(1);
  } catch (const std::length_error&) {
    ofLog(OF_LOG_ERROR, "tamberlin: not enough memory for %i layer slots, lower numoflayers", numOfLayers);
    std::exit(1);
  }

  // loadMedia reuses xml for media_load.xml, so it is cleared again after.
  loadMedia();
  xml.clear();

  // The welcome goes out only after start-up media has loaded.
  ofxOscMessage welcome;
  welcome.setAddress("/server/welcome");
  welcome.addIntArg(1);
  sender.sendMessage(welcome);
}

// ---------------------------------------------------------------------------------------------
// Frame

void testApp::update() {
  if (oscReady) {
    // Loads that ended since the last frame run their held messages first, so those run before any
    // newer message.
    finishLoads();
    while (receiver.hasWaitingMessages()) {
      ofxOscMessage m;
      receiver.getNextMessage(&m);
      if (!holdForLoad(m)) runMessage(m);
    }
    // The mouse location goes out every frame while input reports are on, not only on movement.
    if (reportInput == 1) {
      ofxOscMessage loc;
      loc.setAddress("/server/mouse/loc");
      loc.addIntArg(mouseX);
      loc.addIntArg(mouseY);
      sender.sendMessage(loc);
    }
  }

  if (grabberReady) {
    grabber.grabFrame();
    // A blob pass needs both a new camera frame and tracking switched on.
    if (grabber.isFrameNew() && openCvEnabled) blobPass();
  }

  // After the messages, so a play or loop change received this frame already counts when the end
  // of a movie is checked.
  movieStage();
}

void testApp::draw() {
  // Within each slot the movie is drawn first, then the image, then the camera view, and each slot
  // covers the ones before it; at() throws on an index with no slot.
  for (int i = 0; i < numOfLayers; i++) {
    players.at(i).draw();
    images.at(i).draw();
    grabberLayers.at(i).draw();
  }
  // Blobs are drawn last, over every slot.
  drawBlobs();
}

// ---------------------------------------------------------------------------------------------
// Receive loop

bool testApp::dispatch(ofxOscMessage& m) {
  // A known address returns true even when its slot is refused, so runMessage does not also call
  // it unrecognized.
  const std::string& address = m.getAddress();
  for (const Command& c : commands) {
    if (address == c.address) {
      if (slotInRange(m)) (this->*c.handler)(m);
      return true;
    }
  }
  return false;
}

// Every "/player/", "/image/" and "/grabber/" message names its slot in argument 0; one that
// names no slot of this server is refused here, before any handler touches the slot vectors.
bool testApp::slotInRange(const ofxOscMessage& m) {
  const std::string& address = m.getAddress();
  // rfind with position 0 tests whether the address starts with the prefix; server and blob
  // tracker messages have no slot and always pass.
  if (address.rfind("/player/", 0) != 0 && address.rfind("/image/", 0) != 0 && address.rfind("/grabber/", 0) != 0) {
    return true;
  }
  // An argument that holds no number (a blob, a char, a MIDI message) names no slot; a missing
  // argument or a string reads as slot 0 like any missing or string number.
  std::string slot;
  if (m.getNumArgs() > 0 && m.getArgType(0) != OFXOSC_TYPE_STRING && !m.isArgNumeric(0)) {
    slot = "given as " + m.getArgTypeName(0);
  } else {
    // A slot of -1 on a 10-slot server prints "slot -1 does not exist (slots are 0 to 9)".
    int index = m.getArgAsInt32(0);
    if (index >= 0 && index < numOfLayers) return true;
    slot = std::to_string(index);
  }
  if (numOfLayers > 0) {
    printf("%s : slot %s does not exist (slots are 0 to %i), message ignored\n", address.c_str(), slot.c_str(),
           numOfLayers - 1);
  } else {
    printf("%s : slot %s does not exist (this server has no slots), message ignored\n", address.c_str(), slot.c_str());
  }
  return false;
}

// Builds each line in the member logLine, reused from call to call; argument types other than
// int32, float and string print as "unknown".
void testApp::echo(const ofxOscMessage& m, bool unrecognized) {
  logLine.clear();
  if (unrecognized) logLine += "unrecognized message address! -> ";
  logLine += m.getAddress();
  logLine += ": ";
  for (int i = 0; i < m.getNumArgs(); i++) {
    logLine += " // ";
    logLine += m.getArgTypeName(i);
    logLine += " : ";
    switch (m.getArgType(i)) {
      case OFXOSC_TYPE_INT32:
        logLine += std::to_string(m.getArgAsInt32(i));
        break;
      case OFXOSC_TYPE_FLOAT: {
        std::ostringstream value;
        value << m.getArgAsFloat(i);
        logLine += value.str();
        break;
      }
      case OFXOSC_TYPE_STRING:
        logLine += m.getArgAsString(i);
        break;
      default:
        logLine += "unknown";
        break;
    }
  }
  // '\n' rather than std::endl, so a line does not flush stdout by itself.
  std::cout << logLine << '\n';
}

// ---------------------------------------------------------------------------------------------
// Commands waiting for a slot's load

void testApp::runMessage(ofxOscMessage& m) {
  // A message is echoed when verbose is 1 or its address is unknown.
  bool unrecognized = !dispatch(m);
  if (verbose == 1 || unrecognized) echo(m, unrecognized);
}

void testApp::finishLoads() {
  for (int i = 0; i < static_cast<int>(heldForMovie.size()); i++) {
    // finishSetup is called only while a load is pending; once it reports an end, that slot's held
    // messages run in arrival order.
    if (players[i].setupPending() && players[i].finishSetup()) runHeld(i, true);
    if (images[i].setupPending() && images[i].finishSetup()) runHeld(i, false);
  }
}

void testApp::runHeld(int slot, bool movie) {
  std::deque<ofxOscMessage>& held = movie ? heldForMovie[slot] : heldForImage[slot];
  // Stops as soon as a held message starts a new load in this slot; the rest wait for that load.
  while (!held.empty() && !(movie ? players[slot].setupPending() : images[slot].setupPending())) {
    // Moved out of the queue before it is popped.
    ofxOscMessage m = std::move(held.front());
    held.pop_front();
    runMessage(m);
  }
}

void testApp::giveUpLoads(int slot, bool movie) {
  // A held setup starts another load, which is given up in turn.
  while (movie ? players[slot].setupPending() : images[slot].setupPending()) {
    if (movie) {
      players[slot].cancelSetup();
    } else {
      images[slot].cancelSetup();
    }
    // The held messages run after each cancel; if one of them is a setup, the loop cancels that
    // load too.
    runHeld(slot, movie);
  }
}

bool testApp::holdForLoad(ofxOscMessage& m) {
  const std::string& address = m.getAddress();
  // A clear first gives up every pending load and runs every held message, then returns false so
  // the clear itself runs after all of them.
  if (address == "/server/clear") {
    for (int i = 0; i < static_cast<int>(heldForMovie.size()); i++) {
      giveUpLoads(i, true);
      giveUpLoads(i, false);
    }
    return false;
  }
  // Only movie and image messages wait; camera and server messages never do.
  bool movie = address.rfind("/player/", 0) == 0;
  if (!movie && address.rfind("/image/", 0) != 0) return false;
  // The slot as the handler will read it; a message whose slot cannot be told without a
  // conversion warning goes to its handler, which reads (and refuses or warns) as usual.
  int slot = 0;
  // With no argument the slot is 0. A float in (-1, slot count) truncates to a valid slot: 2.7
  // gives 2 and -0.5 gives 0.
  if (m.getNumArgs() > 0) {
    if (m.getArgType(0) == OFXOSC_TYPE_INT32) {
      slot = m.getArgAsInt32(0);
    } else if (m.getArgType(0) == OFXOSC_TYPE_FLOAT && m.getArgAsFloat(0) > -1.0f &&
               m.getArgAsFloat(0) < static_cast<float>(heldForMovie.size())) {
      slot = static_cast<int>(m.getArgAsFloat(0));
    } else {
      return false;
    }
  }
  // A slot out of range is not held, so dispatch refuses it with its usual line.
  if (slot < 0 || slot >= static_cast<int>(heldForMovie.size())) return false;
  std::deque<ofxOscMessage>& held = movie ? heldForMovie[slot] : heldForImage[slot];
  // A message waits while its slot's load is pending or earlier messages are still queued, which
  // keeps each slot's messages in arrival order.
  if (!(movie ? players[slot].setupPending() : images[slot].setupPending()) && held.empty()) return false;
  // A close gives up the slot's loads and runs their held messages, then runs itself.
  if (address == "/player/close" || address == "/image/close") {
    giveUpLoads(slot, movie);
    return false;
  }
  bool known = false;
  for (const Command& c : commands) known = known || address == c.address;
  // Unknown addresses are not held, so their "unrecognized" line comes at once.
  if (!known) return false;
  // The queue keeps a copy of the message.
  held.push_back(m);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Server commands

void testApp::serverVerbose(ofxOscMessage& m) { verbose = m.getArgAsInt32(0); }

void testApp::serverReportInput(ofxOscMessage& m) { reportInput = m.getArgAsInt32(0); }

void testApp::serverPing(ofxOscMessage&) {
  ofxOscMessage reply;
  reply.setAddress("/server/connected");
  reply.addIntArg(1);
  sender.sendMessage(reply);
}

void testApp::serverBgColor(ofxOscMessage& m) {
  int blue = m.getArgAsInt32(2);
  int green = m.getArgAsInt32(1);
  int red = m.getArgAsInt32(0);
  ofBackground(red, green, blue, 255);
}

void testApp::serverFps(ofxOscMessage& m) { ofSetFrameRate(m.getArgAsInt32(0)); }

void testApp::serverCursor(ofxOscMessage& m) {
  if (m.getArgAsInt32(0) == 1) {
    ofShowCursor();
  } else {
    ofHideCursor();
  }
}

void testApp::serverInitGrabberDevice(ofxOscMessage& m) {
  // A camera already open ignores a new device request.
  if (grabberReady) return;
  initGrabberDevice(m.getArgAsInt32(0));
}

void testApp::serverCloseGrabberDevice(ofxOscMessage&) {
  grabber.close();
  grabberReady = false;
}

void testApp::serverListGrabberDevices(ofxOscMessage&) { grabber.listDevices(); }

void testApp::serverGrabberDeviceControls(ofxOscMessage&) { grabber.videoSettings(); }

// ---------------------------------------------------------------------------------------------
// Movie layers

void testApp::playerSetup(ofxOscMessage& m) {
  // dispatch has already checked the slot in argument 0; argument 1 is the file.
  std::string file = m.getArgAsString(1);
  players[m.getArgAsInt32(0)].setup(file);
}

void testApp::playerClose(ofxOscMessage& m) {
  players[m.getArgAsInt32(0)].close();
  // Reset follows close, so place, size, doneSent and loop mode start over.
  players[m.getArgAsInt32(0)].reset();
}

void testApp::playerPlay(ofxOscMessage& m) {
  oscVPlayer& player = players[m.getArgAsInt32(0)];
  if (!player.isLoaded()) {
    puts("movie not loaded yet!");
    return;
  }
  // 1 starts from frame 1, applies the slot's loop mode and rearms the end notice; any other value
  // stops the movie.
  if (m.getArgAsInt32(1) == 1) {
    player.setFrame(1);
    player.play();
    player.applyLoopState();
    player.doneSent = false;
  } else {
    player.stop();
  }
}

void testApp::playerPause(ofxOscMessage& m) {
  int flag = m.getArgAsInt32(1);
  players[m.getArgAsInt32(0)].setPaused(flag != 0);
}

void testApp::playerX(ofxOscMessage& m) { players[m.getArgAsInt32(0)].x = m.getArgAsInt32(1); }

void testApp::playerY(ofxOscMessage& m) { players[m.getArgAsInt32(0)].y = m.getArgAsInt32(1); }

void testApp::playerWidth(ofxOscMessage& m) { players[m.getArgAsInt32(0)].width = m.getArgAsInt32(1); }

void testApp::playerHeight(ofxOscMessage& m) { players[m.getArgAsInt32(0)].height = m.getArgAsInt32(1); }

void testApp::playerResetSize(ofxOscMessage& m) { players[m.getArgAsInt32(0)].resetSize(); }

void testApp::playerSpeed(ofxOscMessage& m) {
  int slot = m.getArgAsInt32(0);
  players[slot].setSpeed(m.getArgAsFloat(1));
}

void testApp::playerLoop(ofxOscMessage& m) {
  oscVPlayer& player = players[m.getArgAsInt32(0)];
  if (!player.isLoaded()) return;
  // Any nonzero value turns looping on; the mode is kept in loopState so the next play applies it
  // again.
  int mode = m.getArgAsInt32(1) != 0 ? OF_LOOP_NORMAL : OF_LOOP_NONE;
  player.loopState = mode;
  player.setLoopState(mode);
  // The notice is rearmed only if the movie has not finished, so a finished movie does not send a
  // second one.
  if (!player.getIsMovieDone()) player.doneSent = false;
}

void testApp::playerFrame(ofxOscMessage& m) {
  int frame = m.getArgAsInt32(1);
  oscVPlayer& player = players[m.getArgAsInt32(0)];
  int count = player.getTotalNumFrames();
  // Frames 1 to the frame count are accepted; with 250 frames, 250 is set and 0 or 251 are
  // ignored.
  if (frame > 0 && frame <= count) player.setFrame(frame);
}

void testApp::playerRender(ofxOscMessage& m) {
  oscVPlayer& player = players[m.getArgAsInt32(0)];
  if (!player.isLoaded()) {
    puts("movie not loaded yet!");
    return;
  }
  player.setUseTexture(m.getArgAsInt32(1) != 0);
}

void testApp::playerVolume(ofxOscMessage& m) {
  int slot = m.getArgAsInt32(0);
  players[slot].setVolume(m.getArgAsInt32(1));
}

void testApp::movieStage() {
  for (int i = 0; i < numOfLayers; i++) {
    oscVPlayer& player = players[i];
    if (!player.isLoaded()) continue;
    // Every loaded player is advanced each frame, whether or not its slot is drawn.
    player.idleMovie();
    if (!player.getIsMovieDone()) continue;
    // doneSent keeps the notice to one per play; playerPlay and playerLoop clear it.
    if (player.doneSent) continue;
    ofxOscMessage done;
    done.setAddress("/player/done");
    done.addIntArg(i);
    sender.sendMessage(done);
    player.doneSent = true;
    if (verbose != 0) printf("done with video in layer %i\n", i);
  }
}

// ---------------------------------------------------------------------------------------------
// Camera views

void testApp::grabberSetup(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].enable(); }

// Zeroes place and size as well as turning the view off.
void testApp::grabberClose(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].clear(); }

void testApp::grabberRender(ofxOscMessage& m) {
  int flag = m.getArgAsInt32(1);
  grabberLayers[m.getArgAsInt32(0)].setRender(flag);
}

void testApp::grabberX(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].x = m.getArgAsInt32(1); }

void testApp::grabberY(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].y = m.getArgAsInt32(1); }

void testApp::grabberResetSize(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].resetSize(); }

void testApp::grabberWidth(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].width = m.getArgAsInt32(1); }

void testApp::grabberHeight(ofxOscMessage& m) { grabberLayers[m.getArgAsInt32(0)].height = m.getArgAsInt32(1); }

// ---------------------------------------------------------------------------------------------
// Image layers

void testApp::imageSetup(ofxOscMessage& m) {
  std::string file = m.getArgAsString(1);
  images[m.getArgAsInt32(0)].setup(file);
}

void testApp::imageClose(ofxOscMessage& m) {
  // Reset first, then the image data is cleared.
  images[m.getArgAsInt32(0)].reset();
  images[m.getArgAsInt32(0)].clear();
}

void testApp::imageRender(ofxOscMessage& m) {
  int flag = m.getArgAsInt32(1);
  images[m.getArgAsInt32(0)].setUseTexture(flag != 0);
}

void testApp::imageAlpha(ofxOscMessage& m) { images[m.getArgAsInt32(0)].alpha = (m.getArgAsInt32(1) != 0); }

void testApp::imageX(ofxOscMessage& m) { images[m.getArgAsInt32(0)].x = m.getArgAsInt32(1); }

void testApp::imageY(ofxOscMessage& m) { images[m.getArgAsInt32(0)].y = m.getArgAsInt32(1); }

void testApp::imageWidth(ofxOscMessage& m) { images[m.getArgAsInt32(0)].width = m.getArgAsInt32(1); }

void testApp::imageHeight(ofxOscMessage& m) { images[m.getArgAsInt32(0)].height = m.getArgAsInt32(1); }

void testApp::imageResetSize(ofxOscMessage& m) { images[m.getArgAsInt32(0)].resetSize(); }

// ---------------------------------------------------------------------------------------------
// Camera

bool testApp::initGrabberDevice(int id) {
  grabber.setVerbose(true);
  grabber.setDeviceID(id);
  int w, h;
  // The camera is asked for the screen size in fullscreen, the window size otherwise.
  if (ofGetWindowMode() == OF_FULLSCREEN) {
    w = ofGetScreenWidth();
    h = ofGetScreenHeight();
  } else {
    w = ofGetWidth();
    h = ofGetHeight();
  }
  bool ok = grabber.initGrabber(w, h, true);
  // grabberReady follows the outcome, so a failed open leaves the camera off.
  grabberReady = ok;
  if (!ok) printf("Tamberlin error : could not init grabber device with ID %i \n", id);
  return grabberReady;
}

// ---------------------------------------------------------------------------------------------
// Media list

bool testApp::mediaSlotInRange(const char* kind, int entry, int slot) {
  if (slot >= 0 && slot < numOfLayers) return true;
  printf("media_load.xml : %s entry %i names slot %i, which does not exist, entry skipped\n", kind, entry, slot);
  return false;
}

void testApp::loadMedia() {
  if (!xml.loadFile("media_load.xml")) {
    puts("no media_load.xml. just skipping...");
    return;
  }
  // Media loads only when the media_load tag is exactly 1.
  if (xml.getValue("media_load", 0, 0) != 1) return;
  puts("trying to load data from media_load.xml file");

  int n = xml.getNumTags("video");
  for (int i = 0; i < n; i++) {
    int slot = xml.getValue("video:numID", 0, i);
    std::string file = xml.getValue("video:file", std::string("none"), i);
    if (!mediaSlotInRange("video", i, slot)) continue;
    oscVPlayer& player = players[slot];
    player.setup(file);
    // Start-up waits for each movie's load to end, so the settings below apply to the loaded
    // movie.
    player.waitForSetup();
    player.x = xml.getValue("video:x", 0, i);
    player.y = xml.getValue("video:y", 0, i);
    // Entries here default to 100 x 100, while a slot set over OSC starts at 0 x 0, its natural
    // size.
    player.width = xml.getValue("video:width", 100, i);
    player.height = xml.getValue("video:height", 100, i);
    player.setLoopState(xml.getValue("video:loop", 1, i) != 0 ? OF_LOOP_NORMAL : OF_LOOP_NONE);
    player.setVolume(xml.getValue("video:volume", 255, i));
    player.setFrame(xml.getValue("video:frame", 0, i));
    player.setSpeed(static_cast<float>(xml.getValue("video:speed", 1, i)));
    if (xml.getValue("video:play", 1, i) == 1) player.play();
  }

  n = xml.getNumTags("grabber");
  if (n > 0) {
    if (!grabberReady) {
      puts("grabber deviced not init yet, trying to init now");
      // Device IDs 0 to 19 are tried in turn, stopping at the first that opens.
      for (int id = 0; id < 20; id++) {
        if (initGrabberDevice(id)) break;
      }
    }
    // Without a camera every camera entry is skipped.
    if (!grabberReady) {
      puts("could not init grabber device, do you have a camera connected to the computer??");
    } else {
      for (int i = 0; i < n; i++) {
        int slot = xml.getValue("grabber:numID", 0, i);
        if (!mediaSlotInRange("grabber", i, slot)) continue;
        oscGrabberLayer& view = grabberLayers[slot];
        view.enable();
        view.x = xml.getValue("grabber:x", 0, i);
        view.y = xml.getValue("grabber:y", 0, i);
        view.width = xml.getValue("grabber:width", 100, i);
        view.height = xml.getValue("grabber:height", 100, i);
      }
    }
  }

  n = xml.getNumTags("image");
  for (int i = 0; i < n; i++) {
    int slot = xml.getValue("image:numID", 0, i);
    std::string file = xml.getValue("image:file", std::string("none"), i);
    if (!mediaSlotInRange("image", i, slot)) continue;
    oscImage& image = images[slot];
    image.setup(file);
    image.waitForSetup();
    image.x = xml.getValue("image:x", 0, i);
    image.y = xml.getValue("image:y", 0, i);
    image.width = xml.getValue("image:width", 100, i);
    image.height = xml.getValue("image:height", 100, i);
    image.alpha = xml.getValue("image:alpha", 0, i) != 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Input reports

void testApp::sendMouse(const char* address, int x, int y, int button, bool withButton) {
  // Mouse reports go out only while reportInput is 1.
  if (reportInput != 1) return;
  ofxOscMessage m;
  m.setAddress(address);
  m.addIntArg(x);
  m.addIntArg(y);
  if (withButton) m.addIntArg(button);
  sender.sendMessage(m);
}

void testApp::mouseMoved(int x, int y) { sendMouse("/server/mouse/moved", x, y, 0, false); }

void testApp::mouseDragged(int x, int y, int button) { sendMouse("/server/mouse/dragged", x, y, button, true); }

void testApp::mousePressed(int x, int y, int button) { sendMouse("/server/mouse/pressed", x, y, button, true); }

void testApp::mouseReleased(int x, int y, int button) { sendMouse("/server/mouse/released", x, y, button, true); }

void testApp::keyPressed(int key) {
  if (reportInput == 1) {
    ofxOscMessage m;
    m.setAddress("/server/key");
    m.addIntArg(key);
    sender.sendMessage(m);
  }
  // 's' or 'S' opens the camera settings whether or not input is reported.
  if (key == 's' || key == 'S') grabber.videoSettings();
}

// ---------------------------------------------------------------------------------------------
// Blob tracker

void testApp::opencvEnable(ofxOscMessage& m) {
  openCvEnabled = m.getArgAsInt32(0) != 0;
  // Images are allocated here only when tracking is switched on with the camera open; otherwise
  // blobPass allocates them on its first frame.
  if (!openCvEnabled || !grabberReady) return;
  allocateBlobImages();
}

void testApp::opencvThreshold(ofxOscMessage& m) { threshold = m.getArgAsInt32(0); }

void testApp::opencvPlotBlobs(ofxOscMessage& m) { plotBlobs = m.getArgAsInt32(0) != 0; }

void testApp::allocateBlobImages() {
  // The blob images take the camera's size, which can differ from the size initGrabberDevice asked
  // for.
  int w = static_cast<int>(grabber.getWidth());
  int h = static_cast<int>(grabber.getHeight());
  colorImage.allocate(w, h);
  grayImage.allocate(w, h);
  grayBackground.allocate(w, h);
  grayDifference.allocate(w, h);
}

void testApp::blobPass() {
  // Tracking was switched on while the camera was closed: the images get the frame's size now.
  if (!colorImage.isAllocated()) allocateBlobImages();

  // learnBackground is passed by reference; findBlobs clears it after taking the background.
  findBlobs(grabber.getPixels(), grabber.getWidth(), grabber.getHeight(), threshold, learnBackground, colorImage,
            grayImage, grayBackground, grayDifference, contourFinder);

  // One bundle per frame with one message per blob: its index and its centroid truncated to whole
  // pixels. The bundle is sent even when no blob was found.
  ofxOscBundle bundle;
  for (int i = 0; i < contourFinder.nBlobs; i++) {
    ofxOscMessage m;
    m.setAddress("/server/opencv");
    m.addIntArg(i);
    m.addIntArg(static_cast<int>(contourFinder.blobs[i].centroid.x));
    m.addIntArg(static_cast<int>(contourFinder.blobs[i].centroid.y));
    bundle.addMessage(m);
  }
  sender.sendBundle(bundle);
}

void testApp::drawBlobs() {
  if (!plotBlobs || !openCvEnabled) return;
  if (contourFinder.nBlobs == 0) return;
  // Drawn at the window's top-left corner at the camera's size, not scaled to the window.
  contourFinder.draw(0, 0, grabber.getWidth(), grabber.getHeight());
}

// ---------------------------------------------------------------------------------------------
// Clearing

void testApp::clearSlots() {
  // Every slot is emptied, but the camera stays open.
  for (int i = 0; i < numOfLayers; i++) {
    players[i].close();
    players[i].reset();
    images[i].reset();
    images[i].clear();
    grabberLayers[i].clear();
  }
}

void testApp::serverClear(ofxOscMessage&) {
  puts("clearing all objects in server");
  clearSlots();
}

void testApp::clearAll() {
  puts("clearing all objects in server");
  // The blob images are freed before the slots are emptied and the slot vectors cleared.
  colorImage.clear();
  grayImage.clear();
  grayBackground.clear();
  grayDifference.clear();
  clearSlots();
  grabberLayers.clear();
  players.clear();
  images.clear();
}
