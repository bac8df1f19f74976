/* What the test battery driver and the tool that loads it share: the script of one machine, as
 * the tool reads it from a replay fixture, and the driver's counts. Include <windows.h> or
 * <ddk/wdm.h> first. */
#pragma once

#define KF_BATTERY_SERVICE L"kfbattery"
#define KF_BATTERY_CONTROL_DEVICE L"\\Device\\KfBatteryControl"
#define KF_BATTERY_CONTROL_LINK L"\\DosDevices\\KfBatteryControl"
#define KF_BATTERY_CONTROL_PATH L"\\\\.\\KfBatteryControl"

#define KF_BATTERY_MAX_PORTS 8
#define KF_BATTERY_MAX_ANSWERS 8
#define KF_BATTERY_LINK_CHARS 160
#define KF_BATTERY_REPLY_BYTES 36 /* the largest reply, BATTERY_INFORMATION */

/* The kinds of query, in the order of a port's answers. */
enum { KF_BATTERY_TAG, KF_BATTERY_INFORMATION, KF_BATTERY_STATUS, KF_BATTERY_KINDS };

typedef struct {
  ULONG Error;   /* a Win32 error code; 0 for a reply */
  ULONG Length;  /* reply bytes; fewer than the structure for a short reply */
  ULONG DelayMs; /* the answer comes this long after the request */
  ULONG Hold;    /* nonzero: the request is held until it is cancelled */
  UCHAR Bytes[KF_BATTERY_REPLY_BYTES];
} KF_BATTERY_ANSWER;

typedef struct {
  /* The interface's name, "\??\ROOT#...#{guid}"; empty for a port whose open fails: Wine
   * completes every open of a device before its driver sees it, so a driver cannot fail one. */
  WCHAR Link[KF_BATTERY_LINK_CHARS];
  /* The n-th query of a kind gets its n-th answer; the last one answers every later query. */
  ULONG AnswerCount[KF_BATTERY_KINDS];
  KF_BATTERY_ANSWER Answers[KF_BATTERY_KINDS][KF_BATTERY_MAX_ANSWERS];
} KF_BATTERY_PORT;

typedef struct {
  ULONG PortCount;
  KF_BATTERY_PORT Ports[KF_BATTERY_MAX_PORTS];
} KF_BATTERY_SCRIPT;

/* Since the script was loaded. */
typedef struct {
  ULONG Opens;   /* opens that succeeded */
  ULONG Closes;  /* handles closed */
  ULONG Cancels; /* held requests that were cancelled */
  ULONG Wrong;   /* requests that the battery class would refuse */
  char FirstWrong[160];
} KF_BATTERY_COUNTS;

/* On the control device: a KF_BATTERY_SCRIPT in, replacing the ports of the one before. */
#define IOCTL_KF_BATTERY_LOAD CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
/* Removes every port. */
#define IOCTL_KF_BATTERY_CLEAR \
  CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
/* A KF_BATTERY_COUNTS out. */
#define IOCTL_KF_BATTERY_COUNTS \
  CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS)
