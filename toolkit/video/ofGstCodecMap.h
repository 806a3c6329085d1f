#pragma once

// Registers, in this process only, the small element that lets GStreamer's QuickTime demuxer
// reach a libav decoder it has no name for: DNxHR ("AVdh"), which libav's DNxHD decoder reads.
// Called once, after GStreamer is initialised.
//
// HAP ("Hap1", "Hap5", "HapY") cannot be mapped the same way: libav's HAP decoder chooses the
// texture format from the QuickTime codec tag, which GStreamer's libav wrapper never passes on.
void ofGstRegisterCodecMap();
