/* What the test battery driver and the tool that loads it share: the script of one machine, as
 * the replay loader writes it from a fixture (battery_replay_load.cpp), and the driver's counts.
 * Plain C with fixed-size fields, so the loader builds it on every system and the driver reads the
 * same bytes. The script is answers keyed by request; it knows nothing of which requests are
 * right: the replay's fake alone checks them. */
#pragma once

#include <stdint.h>

#define KF_BATTERY_SERVICE L"kfbattery"
#define KF_BATTERY_CONTROL_DEVICE L"\\Device\\KfBatteryControl"
#define KF_BATTERY_CONTROL_LINK L"\\DosDevices\\KfBatteryControl"
#define KF_BATTERY_CONTROL_PATH L"\\\\.\\KfBatteryControl"

#define KF_BATTERY_MAX_PORTS 8
#define KF_BATTERY_MAX_REQUESTS 8 /* distinct requests a port answers */
#define KF_BATTERY_MAX_ANSWERS 8
#define KF_BATTERY_LINK_CHARS 160
#define KF_BATTERY_REPLY_BYTES 36 /* the largest reply, BATTERY_INFORMATION */

/* An answer's Hold: the request is held until it is cancelled, or its handle or port goes ... */
#define KF_BATTERY_HOLD 1u
/* ... or past its cancel and its handle's clean-up, as a driver that ignores both: until its port
 * goes. */
#define KF_BATTERY_HOLD_PAST_CANCEL 2u

typedef struct {
  uint32_t Error;   /* a Win32 error code; 0 for a reply */
  uint32_t Length;  /* reply bytes; fewer than the structure for a short reply */
  uint32_t DelayMs; /* the answer comes this long after the request */
  uint32_t Hold;    /* 0, or how the request is held: KF_BATTERY_HOLD... */
  uint8_t Bytes[KF_BATTERY_REPLY_BYTES];
} KF_BATTERY_ANSWER;

/* One request a port answers: its control code, information level and battery tag (0 where the
 * request carries none), the size of its reply's structure (the output must hold it), and its
 * answers: the n-th such request gets the n-th, and the last one answers every later one. */
typedef struct {
  uint32_t Code;
  uint32_t Level;
  uint32_t Tag;
  uint32_t ReplySize;
  uint32_t AnswerCount;
  KF_BATTERY_ANSWER Answers[KF_BATTERY_MAX_ANSWERS];
} KF_BATTERY_REQUEST;

typedef struct {
  /* The interface's name, "\??\ROOT#...#{guid}", written by the tool; left empty for a port whose
   * open fails (Unlinked): Wine completes every open of a device before its driver sees it, so a
   * driver cannot fail one. */
  uint16_t Link[KF_BATTERY_LINK_CHARS];
  uint32_t Unlinked;
  uint32_t RequestCount;
  KF_BATTERY_REQUEST Requests[KF_BATTERY_MAX_REQUESTS];
} KF_BATTERY_PORT;

typedef struct {
  uint32_t PortCount;
  KF_BATTERY_PORT Ports[KF_BATTERY_MAX_PORTS];
} KF_BATTERY_SCRIPT;

/* Since the script was loaded. */
typedef struct {
  uint32_t Opens;   /* opens that succeeded */
  uint32_t Closes;  /* handles closed */
  uint32_t Cancels; /* held requests that were cancelled */
  uint32_t Pending; /* held requests not yet ended, now */
  uint32_t Wrong;   /* requests the script holds no answer for, or that no device would take */
  char FirstWrong[160];
} KF_BATTERY_COUNTS;

/* On the control device: a KF_BATTERY_SCRIPT in, replacing the ports of the one before.
 * CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define IOCTL_KF_BATTERY_LOAD 0x222000u
/* Removes every port. CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define IOCTL_KF_BATTERY_CLEAR 0x222004u
/* A KF_BATTERY_COUNTS out.
 * CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define IOCTL_KF_BATTERY_COUNTS 0x222008u
