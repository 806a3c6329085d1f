#pragma once

// Window modes
enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

// Loop modes of a movie, kept as ints by the callers
enum ofLoopType { OF_LOOP_NONE = 0x01, OF_LOOP_PALINDROME = 0x02, OF_LOOP_NORMAL = 0x03 };

// Log levels, from most to least detailed
enum ofLogLevel {
  OF_LOG_VERBOSE = 0,
  OF_LOG_NOTICE = 1,
  OF_LOG_WARNING = 2,
  OF_LOG_ERROR = 3,
  OF_LOG_FATAL_ERROR = 4,
  OF_LOG_SILENT = 5
};

// Pixel layouts of images and textures
enum ofImageType {
  OF_IMAGE_GRAYSCALE = 0x00,
  OF_IMAGE_COLOR = 0x01,
  OF_IMAGE_COLOR_ALPHA = 0x02,
  OF_IMAGE_UNDEFINED = 0x03
};

// Special keys arrive as this offset plus GLUT's key code
#define OF_KEY_MODIFIER 0x0100
#define OF_KEY_ESC 27
#define OF_KEY_F1 (1 | OF_KEY_MODIFIER)
#define OF_KEY_F12 (12 | OF_KEY_MODIFIER)
#define OF_KEY_LEFT (100 | OF_KEY_MODIFIER)
#define OF_KEY_UP (101 | OF_KEY_MODIFIER)
#define OF_KEY_RIGHT (102 | OF_KEY_MODIFIER)
#define OF_KEY_DOWN (103 | OF_KEY_MODIFIER)
#define OF_KEY_PAGE_UP (104 | OF_KEY_MODIFIER)
#define OF_KEY_PAGE_DOWN (105 | OF_KEY_MODIFIER)
#define OF_KEY_HOME (106 | OF_KEY_MODIFIER)
#define OF_KEY_END (107 | OF_KEY_MODIFIER)
#define OF_KEY_INSERT (108 | OF_KEY_MODIFIER)
