#pragma once

enum ofxOscArgType {
  OFXOSC_TYPE_NONE,
  OFXOSC_TYPE_INT32,
  OFXOSC_TYPE_FLOAT,
  OFXOSC_TYPE_STRING,
  OFXOSC_TYPE_BLOB,
  OFXOSC_TYPE_OTHER,  // any other OSC type tag: kept with its name, read as 0 / ""
  OFXOSC_TYPE_INDEXOUTOFBOUNDS
};
