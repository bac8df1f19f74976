/* A battery driver for the tests, hosted by Wine's winedevice.exe: one device per port of a
 * script (a replay fixture's answers keyed by request, written by the replay's loader and handed
 * over by battery_port_tool on the control device). It answers a battery request from the script
 * by its control code, information level and tag, refuses every request the script holds no
 * answer for, and counts the opens and closes of its ports. Which requests are right is the
 * replay's fake's to know, not this driver's. Never shipped. */

#include <ddk/wdm.h>
/* wdm.h first: poclass.h relies on its types. */
#include <poclass.h>

#include "kf_battery_script.h"

_Static_assert(IOCTL_KF_BATTERY_LOAD ==
                   CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS),
               "the load code");
_Static_assert(IOCTL_KF_BATTERY_CLEAR ==
                   CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS),
               "the clear code");
_Static_assert(IOCTL_KF_BATTERY_COUNTS ==
                   CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS),
               "the counts code");

#define KF_CONTROL_MAGIC 0x4b46434eu /* "KFCN" */
#define KF_PORT_MAGIC 0x4b46504fu    /* "KFPO" */

typedef struct {
  ULONG Magic;
  ULONG Port; /* index into the script */
} KF_EXTENSION;

static PDRIVER_OBJECT kfDriver;
static PDEVICE_OBJECT kfControl;
static PDEVICE_OBJECT kfPorts[KF_BATTERY_MAX_PORTS];
static UNICODE_STRING kfLinks[KF_BATTERY_MAX_PORTS]; /* empty: the port's name leads nowhere */
static KF_BATTERY_SCRIPT kfScript;
/* Requests with each of a port's keys so far. */
static ULONG kfAsked[KF_BATTERY_MAX_PORTS][KF_BATTERY_MAX_REQUESTS];
static KF_BATTERY_COUNTS kfCounts;
static KMUTEX kfLock;
/* Requests held pending; a slot is empty or holds one. A request held past its cancel ignores the
 * cancel and its handle's clean-up, as a driver may that waits on hardware: it ends with its port. */
typedef struct {
  PIRP Irp;
  BOOLEAN PastCancel;
  BOOLEAN Cancelled; /* its cancel routine ran and left it pending */
  BOOLEAN Ending;    /* its port went while its cancel routine was about to run, which ends it */
} KF_HELD;
#define KF_MAX_HELD (KF_BATTERY_MAX_PORTS * KF_BATTERY_MAX_REQUESTS)
static KF_HELD kfHeld[KF_MAX_HELD];

static void lock(void) {
  KeWaitForSingleObject(&kfLock, Executive, KernelMode, FALSE, NULL);
}
static void unlock(void) {
  KeReleaseMutex(&kfLock, FALSE);
}

/* The status that the system turns into the script's Win32 error. */
static NTSTATUS statusOfError(ULONG error) {
  switch (error) {
    case 2:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case 5:
      return STATUS_ACCESS_DENIED;
    case 21:
      return STATUS_DEVICE_NOT_READY;
    case 433:
      return STATUS_NO_SUCH_DEVICE;
    default:
      return (NTSTATUS)(0xC0070000u | (error & 0xFFFFu)); /* FACILITY_WIN32 */
  }
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Counts a request that the battery class would refuse and completes it with its status. */
static NTSTATUS wrong(PIRP irp, NTSTATUS status, const char* what) {
  if (kfCounts.Wrong++ == 0) {
    ULONG i = 0;
    for (; what[i] && i + 1 < sizeof kfCounts.FirstWrong; ++i) kfCounts.FirstWrong[i] = what[i];
    kfCounts.FirstWrong[i] = 0;
  }
  return complete(irp, status, 0);
}

/* The held request's slot; NULL when it is not held. */
static KF_HELD* findHeld(PIRP irp) {
  for (ULONG i = 0; i < KF_MAX_HELD; ++i) {
    if (kfHeld[i].Irp == irp) return &kfHeld[i];
  }
  return NULL;
}

static void WINAPI cancelHeld(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  lock();
  KF_HELD* held = findHeld(irp);
  BOOLEAN end = FALSE;
  if (held) {
    ++kfCounts.Cancels;
    end = !held->PastCancel || held->Ending;
    if (end) {
      RtlZeroMemory(held, sizeof *held);
    } else {
      held->Cancelled = TRUE;
    }
  }
  unlock();
  if (end) complete(irp, STATUS_CANCELLED, 0);
}

/* Ends the held requests of one handle as cancelled, as the battery class does when a handle is
 * cleaned up, or, with `file` NULL, every held request as its port goes: none outlives its port,
 * and none but one held past its cancel outlives its handle. One whose cancel routine is about to
 * run is left to it. Under kfLock. */
static void endHeld(PFILE_OBJECT file) {
  for (ULONG i = 0; i < KF_MAX_HELD; ++i) {
    KF_HELD* held = &kfHeld[i];
    PIRP irp = held->Irp;
    if (!irp) continue;
    if (file && (held->PastCancel || IoGetCurrentIrpStackLocation(irp)->FileObject != file)) {
      continue;
    }
    if (!held->Cancelled && IoSetCancelRoutine(irp, NULL) == NULL) {
      held->Ending = TRUE;
      continue;
    }
    RtlZeroMemory(held, sizeof *held);
    complete(irp, STATUS_CANCELLED, 0);
  }
}

/* Keeps a request pending until it is cancelled, or, `pastCancel`, until its port goes. Under
 * kfLock. */
static NTSTATUS hold(PIRP irp, BOOLEAN pastCancel) {
  ULONG slot = 0;
  while (slot < KF_MAX_HELD && kfHeld[slot].Irp) ++slot;
  if (slot == KF_MAX_HELD) return wrong(irp, STATUS_INSUFFICIENT_RESOURCES, "too many held requests");
  IoMarkIrpPending(irp);
  KF_HELD* held = &kfHeld[slot];
  held->Irp = irp;
  held->PastCancel = pastCancel;
  IoSetCancelRoutine(irp, cancelHeld);
  /* Cancelled before the routine was in place: the routine will not be called. */
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    ++kfCounts.Cancels;
    if (pastCancel) {
      held->Cancelled = TRUE;
    } else {
      RtlZeroMemory(held, sizeof *held);
      complete(irp, STATUS_CANCELLED, 0);
    }
  }
  return STATUS_PENDING;
}

static void removePorts(void) {
  endHeld(NULL);
  for (ULONG i = 0; i < KF_BATTERY_MAX_PORTS; ++i) {
    if (!kfPorts[i]) continue;
    if (kfLinks[i].Length) IoDeleteSymbolicLink(&kfLinks[i]);
    IoDeleteDevice(kfPorts[i]);
    kfPorts[i] = NULL;
  }
  kfScript.PortCount = 0;
}

static NTSTATUS createPort(ULONG index) {
  WCHAR name[32] = L"\\Device\\KfBatteryPort0";
  name[21] = (WCHAR)(L'0' + index);
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, name);
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status = IoCreateDevice(kfDriver, sizeof(KF_EXTENSION), &deviceName, FILE_DEVICE_BATTERY,
                                   0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  KF_EXTENSION* ext = device->DeviceExtension;
  ext->Magic = KF_PORT_MAGIC;
  ext->Port = index;
  KF_BATTERY_PORT* port = &kfScript.Ports[index];
  port->Link[KF_BATTERY_LINK_CHARS - 1] = 0;
  RtlInitUnicodeString(&kfLinks[index], (PCWSTR)port->Link);
  if (kfLinks[index].Length) status = IoCreateSymbolicLink(&kfLinks[index], &deviceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  kfPorts[index] = device;
  return STATUS_SUCCESS;
}

/* Every count within what the script's arrays hold, every reply within its bytes. */
static BOOLEAN scriptFits(void) {
  if (kfScript.PortCount > KF_BATTERY_MAX_PORTS) return FALSE;
  for (ULONG p = 0; p < kfScript.PortCount; ++p) {
    const KF_BATTERY_PORT* port = &kfScript.Ports[p];
    if (port->RequestCount > KF_BATTERY_MAX_REQUESTS) return FALSE;
    for (ULONG r = 0; r < port->RequestCount; ++r) {
      const KF_BATTERY_REQUEST* request = &port->Requests[r];
      if (request->AnswerCount == 0 || request->AnswerCount > KF_BATTERY_MAX_ANSWERS ||
          request->ReplySize > KF_BATTERY_REPLY_BYTES) {
        return FALSE;
      }
      for (ULONG a = 0; a < request->AnswerCount; ++a) {
        if (request->Answers[a].Length > request->ReplySize) return FALSE;
      }
    }
  }
  return TRUE;
}

static NTSTATUS load(PIRP irp, ULONG inSize) {
  removePorts();
  if (inSize != sizeof kfScript) return complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
  RtlCopyMemory(&kfScript, irp->AssociatedIrp.SystemBuffer, sizeof kfScript);
  RtlZeroMemory(kfAsked, sizeof kfAsked);
  RtlZeroMemory(&kfCounts, sizeof kfCounts);
  if (!scriptFits()) {
    kfScript.PortCount = 0;
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  for (ULONG i = 0; i < kfScript.PortCount; ++i) {
    const NTSTATUS status = createPort(i);
    if (!NT_SUCCESS(status)) {
      removePorts();
      return complete(irp, status, 0);
    }
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS controlRequest(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_KF_BATTERY_LOAD) {
    return load(irp, stack->Parameters.DeviceIoControl.InputBufferLength);
  }
  if (code == IOCTL_KF_BATTERY_CLEAR) {
    removePorts();
    return complete(irp, STATUS_SUCCESS, 0);
  }
  if (code == IOCTL_KF_BATTERY_COUNTS) {
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof kfCounts) {
      return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    kfCounts.Pending = 0;
    for (ULONG i = 0; i < KF_MAX_HELD; ++i) {
      if (kfHeld[i].Irp) ++kfCounts.Pending;
    }
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &kfCounts, sizeof kfCounts);
    return complete(irp, STATUS_SUCCESS, sizeof kfCounts);
  }
  return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

/* The rights a handle was opened with, kept on its file object: the battery queries need read
 * access (FILE_READ_ACCESS in their codes), which the system checks before a driver sees them;
 * Wine does not, so the driver does. */
#define KF_READ_RIGHTS (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)
#define KF_ACCESS_KNOWN 1u
#define KF_ACCESS_READ 2u

static NTSTATUS create(PIRP irp, PIO_STACK_LOCATION stack, const KF_EXTENSION* ext) {
  if (ext->Magic == KF_PORT_MAGIC) {
    ++kfCounts.Opens;
    const PIO_SECURITY_CONTEXT context = stack->Parameters.Create.SecurityContext;
    if (context && stack->FileObject) {
      stack->FileObject->FsContext =
          (PVOID)(ULONG_PTR)(KF_ACCESS_KNOWN |
                             ((context->DesiredAccess & KF_READ_RIGHTS) ? KF_ACCESS_READ : 0));
    }
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

static BOOLEAN mayRead(PIO_STACK_LOCATION stack) {
  const ULONG_PTR access = stack->FileObject ? (ULONG_PTR)stack->FileObject->FsContext : 0;
  return !(access & KF_ACCESS_KNOWN) || (access & KF_ACCESS_READ);
}

/* Where a request names its key: the information query its battery's tag and the level, the
 * status query its tag, the tag query nothing. FALSE for another code, or an input too short to
 * hold the key. */
static BOOLEAN requestKey(ULONG code, const UCHAR* in, ULONG inSize, ULONG* level, ULONG* tag) {
  *level = 0;
  *tag = 0;
  if (code == IOCTL_BATTERY_QUERY_TAG) return TRUE;
  if (code == IOCTL_BATTERY_QUERY_INFORMATION && inSize >= sizeof(BATTERY_QUERY_INFORMATION)) {
    *tag = ((const BATTERY_QUERY_INFORMATION*)in)->BatteryTag;
    *level = ((const BATTERY_QUERY_INFORMATION*)in)->InformationLevel;
    return TRUE;
  }
  if (code == IOCTL_BATTERY_QUERY_STATUS && inSize >= sizeof(BATTERY_WAIT_STATUS)) {
    *tag = ((const BATTERY_WAIT_STATUS*)in)->BatteryTag;
    return TRUE;
  }
  return FALSE;
}

/* The next answer to a request with this key: the n-th for the n-th, then the last one again;
 * NULL when the port's script holds no such request. */
static const KF_BATTERY_REQUEST* findRequest(ULONG port, ULONG code, ULONG level, ULONG tag,
                                             const KF_BATTERY_ANSWER** answer) {
  const KF_BATTERY_PORT* script = &kfScript.Ports[port];
  for (ULONG r = 0; r < script->RequestCount; ++r) {
    const KF_BATTERY_REQUEST* request = &script->Requests[r];
    if (request->Code != code || request->Level != level || request->Tag != tag) continue;
    ULONG n = kfAsked[port][r]++;
    if (n >= request->AnswerCount) n = request->AnswerCount - 1;
    *answer = &request->Answers[n];
    return request;
  }
  return NULL;
}

/* Answers a battery request from the script into the output buffer, which must be the size of the
 * reply's structure as the script gives it: what the walk asked for, if the port layer passed it
 * on unchanged. */
static NTSTATUS batteryRequest(PIRP irp, PIO_STACK_LOCATION stack, ULONG port) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG level;
  ULONG tag;
  const KF_BATTERY_ANSWER* next = NULL;
  if (!mayRead(stack)) return wrong(irp, STATUS_ACCESS_DENIED, "a handle without read access");
  if (!requestKey(code, irp->AssociatedIrp.SystemBuffer,
                  stack->Parameters.DeviceIoControl.InputBufferLength, &level, &tag)) {
    return wrong(irp, STATUS_INVALID_DEVICE_REQUEST, "a request that names no key");
  }
  const KF_BATTERY_REQUEST* request = findRequest(port, code, level, tag, &next);
  if (!request) return wrong(irp, STATUS_INVALID_PARAMETER, "a request the script does not hold");
  if (outSize < request->ReplySize) {
    return wrong(irp, STATUS_BUFFER_TOO_SMALL, "an output buffer smaller than the reply");
  }
  if (outSize != request->ReplySize) {
    return wrong(irp, STATUS_INVALID_PARAMETER, "an output size that is not the script's reply");
  }
  if (next->Hold) return hold(irp, next->Hold == KF_BATTERY_HOLD_PAST_CANCEL);
  /* A copy: a script loaded meanwhile replaces the one it came from. */
  const KF_BATTERY_ANSWER answer = *next;
  if (answer.DelayMs) {
    /* A slow controller: the answer comes later. */
    LARGE_INTEGER delay;
    delay.QuadPart = -(LONGLONG)answer.DelayMs * 10000;
    unlock();
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    lock();
  }
  if (answer.Error != 0) return complete(irp, statusOfError(answer.Error), 0);
  RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, answer.Bytes, answer.Length);
  return complete(irp, STATUS_SUCCESS, answer.Length);
}

static NTSTATUS WINAPI dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const KF_EXTENSION* ext = device->DeviceExtension;
  NTSTATUS status;
  lock();
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      status = create(irp, stack, ext);
      break;
    case IRP_MJ_CLEANUP:
      endHeld(stack->FileObject);
      status = complete(irp, STATUS_SUCCESS, 0);
      break;
    case IRP_MJ_CLOSE:
      if (ext->Magic == KF_PORT_MAGIC) ++kfCounts.Closes;
      status = complete(irp, STATUS_SUCCESS, 0);
      break;
    case IRP_MJ_DEVICE_CONTROL:
      status = ext->Magic == KF_CONTROL_MAGIC ? controlRequest(irp, stack)
                                              : batteryRequest(irp, stack, ext->Port);
      break;
    default:
      status = complete(irp, STATUS_SUCCESS, 0);
      break;
  }
  unlock();
  return status;
}

static void WINAPI unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  removePorts();
  RtlInitUnicodeString(&link, KF_BATTERY_CONTROL_LINK);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(kfControl);
  (void)driver;
}

NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry) {
  UNICODE_STRING name;
  UNICODE_STRING link;
  (void)registry;
  kfDriver = driver;
  KeInitializeMutex(&kfLock, 0);
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch;
  driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch;
  driver->DriverUnload = unload;

  RtlInitUnicodeString(&name, KF_BATTERY_CONTROL_DEVICE);
  NTSTATUS status = IoCreateDevice(driver, sizeof(KF_EXTENSION), &name, FILE_DEVICE_UNKNOWN, 0,
                                   FALSE, &kfControl);
  if (!NT_SUCCESS(status)) return status;
  ((KF_EXTENSION*)kfControl->DeviceExtension)->Magic = KF_CONTROL_MAGIC;
  RtlInitUnicodeString(&link, KF_BATTERY_CONTROL_LINK);
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(kfControl);
    return status;
  }
  kfControl->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
