#include "ofVideoPlayer.h"

#include <condition_variable>
#include <mutex>

#include "ofGstMovie.h"
#include "ofLog.h"

// A load in progress, shared by the player and the load's thread. The thread alone touches the
// movie until `done`; after that, whoever finds it abandoned or finished takes it, under the lock.
struct ofVideoPlayer::Load {
  std::string name;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool ok = false;
  bool abandoned = false;
  std::shared_ptr<ofGstMovie> movie;
};

ofVideoPlayer::ofVideoPlayer() = default;

// The last copy to go unloads the movie it still holds, off the main thread.
ofVideoPlayer::~ofVideoPlayer() {
  cancelLoad();
  if (backend.use_count() == 1) releaseBackend();
}

bool ofVideoPlayer::loadMovie(const std::string& name) {
  startLoad(name);
  return waitLoad() == ofLoadState::Loaded;
}

void ofVideoPlayer::startLoad(const std::string& name) {
  cancelLoad();
  releaseBackend();
  // The texture stays allocated (not drawn meanwhile): a movie of the same size goes up into
  // it without a new allocation, which a software renderer makes wait for the frame in hand.
  if (!texture) texture = std::make_shared<ofVideoTexture>();
  frameNew = false;
  auto job = std::make_shared<Load>();
  job->name = name;
  job->movie = std::make_shared<ofGstMovie>();  // made here: GStreamer is initialised on this thread
  loading = job;
  ofRunInBackground([job]() {
    bool ok = job->movie->load(job->name);
    std::shared_ptr<ofGstMovie> unwanted;
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      job->done = true;
      job->ok = ok;
      if (job->abandoned) unwanted = std::move(job->movie);
    }
    job->ended.notify_all();
    unwanted.reset();  // a load given up is closed here
  });
}

ofLoadState ofVideoPlayer::pollLoad() {
  if (!loading) return ofLoadState::None;
  std::shared_ptr<ofGstMovie> movie;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(loading->mutex);
    if (!loading->done) return ofLoadState::Pending;
    movie = std::move(loading->movie);
    ok = loading->ok;
  }
  loading.reset();
  frameNew = false;
  if (!ok) {
    // A failed load has closed its pipeline already; what is left is freed at once.
    movie.reset();
    return ofLoadState::Failed;
  }
  backend = std::move(movie);
  // The kept texture still holds the movie before; without texture use nothing replaces it.
  if (!useTexture) texture->clear();
  return ofLoadState::Loaded;
}

ofLoadState ofVideoPlayer::waitLoad() {
  if (!loading) return ofLoadState::None;
  {
    std::unique_lock<std::mutex> lock(loading->mutex);
    loading->ended.wait(lock, [this] { return loading->done; });
  }
  return pollLoad();
}

void ofVideoPlayer::cancelLoad() {
  if (!loading) return;
  std::shared_ptr<ofGstMovie> finished;
  {
    std::lock_guard<std::mutex> lock(loading->mutex);
    loading->abandoned = true;
    if (loading->done) {
      finished = std::move(loading->movie);
    } else {
      loading->movie->cancelLoad();
    }
  }
  ofLog(OF_LOG_NOTICE, "ofVideoPlayer: load of \"%s\" given up", loading->name.c_str());
  loading.reset();
  if (finished) ofRunInBackground([m = std::move(finished)]() mutable { m.reset(); });
}

void ofVideoPlayer::releaseBackend() {
  if (!backend) return;
  if (backend.use_count() > 1) {
    // Shared with a copy of this player: the copies see the movie closed at once, as before.
    backend->close();
    backend.reset();
    return;
  }
  ofRunInBackground([m = std::move(backend)]() mutable { m.reset(); });
  backend.reset();
}

void ofVideoPlayer::close() {
  cancelLoad();
  frameNew = false;
  releaseBackend();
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
int ofVideoPlayer::getVolume() const { return isLoaded() ? backend->getVolume() : 255; }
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
