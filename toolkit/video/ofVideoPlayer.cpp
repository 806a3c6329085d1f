#include "ofVideoPlayer.h"

#include "ofGstMovie.h"

ofVideoPlayer::ofVideoPlayer() = default;

// The last copy to go deletes the backend, which unloads a movie it still holds.
ofVideoPlayer::~ofVideoPlayer() = default;

bool ofVideoPlayer::loadMovie(const std::string& name) {
  if (!backend) backend = std::make_shared<ofGstMovie>();
  if (!texture) texture = std::make_shared<ofVideoTexture>();
  frameNew = false;
  texture->clear();
  return backend->load(name);
}

void ofVideoPlayer::close() {
  frameNew = false;
  if (backend) backend->close();
  if (texture) texture->clear();
}

bool ofVideoPlayer::isLoaded() const { return backend && backend->isLoaded(); }

void ofVideoPlayer::update() {
  frameNew = false;
  if (!isLoaded()) return;
  frameNew = backend->update();
  if (!useTexture || !backend->isLoaded()) return;
  // Copies share the backend and the texture: upload whatever frame the texture is behind on.
  if (backend->uploadedSerial != backend->getFrameSerial()) {
    ofVideoPicture picture;
    if (backend->getPicture(picture)) {
      texture->loadData(picture);
      backend->uploadedSerial = backend->getFrameSerial();
    }
  }
}

void ofVideoPlayer::idleMovie() { update(); }

void ofVideoPlayer::play() {
  if (backend) backend->play();
}

void ofVideoPlayer::stop() {
  if (backend) backend->stop();
}

void ofVideoPlayer::setPaused(bool paused) {
  if (backend) backend->setPaused(paused);
}

void ofVideoPlayer::setSpeed(float speed) {
  if (backend) backend->setSpeed(speed);
}

void ofVideoPlayer::setVolume(int volume) {
  if (backend) backend->setVolume(volume);
}

void ofVideoPlayer::setLoopState(int state) {
  if (backend) backend->setLoopState(state);
}

void ofVideoPlayer::setFrame(int frame) {
  if (backend) backend->setFrame(frame);
}

void ofVideoPlayer::setPosition(float pct) {
  if (backend) backend->setPosition(pct);
}

int ofVideoPlayer::getTotalNumFrames() const { return isLoaded() ? backend->getTotalNumFrames() : 0; }
int ofVideoPlayer::getCurrentFrame() const { return isLoaded() ? backend->getCurrentFrame() : 0; }
float ofVideoPlayer::getPosition() const { return isLoaded() ? backend->getPosition() : 0.0f; }
float ofVideoPlayer::getDuration() const { return isLoaded() ? backend->getDuration() : 0.0f; }
float ofVideoPlayer::getSpeed() const { return isLoaded() ? backend->getSpeed() : 1.0f; }
int ofVideoPlayer::getLoopState() const { return isLoaded() ? backend->getLoopState() : OF_LOOP_NORMAL; }
bool ofVideoPlayer::getIsMovieDone() const { return isLoaded() && backend->isMovieDone(); }
bool ofVideoPlayer::isPlaying() const { return isLoaded() && backend->isPlaying(); }
bool ofVideoPlayer::isPaused() const { return isLoaded() && backend->isPaused(); }
bool ofVideoPlayer::isFrameNew() const { return frameNew; }
const unsigned char* ofVideoPlayer::getPixels() const { return isLoaded() ? backend->getPixels() : nullptr; }
float ofVideoPlayer::getWidth() const { return isLoaded() ? static_cast<float>(backend->getWidth()) : 0.0f; }
float ofVideoPlayer::getHeight() const { return isLoaded() ? static_cast<float>(backend->getHeight()) : 0.0f; }

void ofVideoPlayer::recordFrames(bool on) {
  if (isLoaded()) backend->recordFrames(on);
}

std::vector<ofMovieFrameRecord> ofVideoPlayer::takeFrameRecords() {
  return isLoaded() ? backend->takeFrameRecords() : std::vector<ofMovieFrameRecord>();
}

void ofVideoPlayer::setUseTexture(bool use) { useTexture = use; }

void ofVideoPlayer::draw(float x, float y) {
  if (isLoaded() && texture) texture->draw(x, y);
}

void ofVideoPlayer::draw(float x, float y, float w, float h) {
  if (isLoaded() && texture) texture->draw(x, y, w, h);
}
