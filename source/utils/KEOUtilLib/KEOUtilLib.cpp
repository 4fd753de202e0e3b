// Start-up and shut-down: the connection to the host framework and the
// library's dated log file.

#include "KEOUtilLib/KEOUtilLib.h"

#include <string>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/internal/KEOLibraryState.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {
namespace detail {

std::atomic<tevInt32> gStartupCount{0};
ITEVComponentFactory* gComponentFactory = nullptr;
ITEVInstanceFactory* gStringFactory = nullptr;
ITEVLogService* gLogService = nullptr;

namespace {
const unsigned short kEmptyUnits[] = {0};
const unsigned short kPrimarySeparatorUnits[] = {platform::kPrimarySeparator, 0};
const unsigned short kDotDotUnits[] = {'.', '.', 0};
}  // namespace

const tevUTF16LiteralToUTF16 gEmptyText(kEmptyUnits);
const tevUTF16LiteralToUTF16 gPrimarySeparator(kPrimarySeparatorUnits);
const tevUTF16LiteralToUTF16 gDotDot(kDotDotUnits);

}  // namespace detail

namespace {

using detail::gComponentFactory;
using detail::gLogService;
using detail::gStartupCount;
using detail::gStringFactory;

// Created when the module is loaded, destroyed when it is unloaded.
platform::RecursiveLock gLibraryLock;

constexpr const char* kLogFileBaseName = "KEOLogger";
constexpr const char* kLogFileDateFormat = "%Y%m%d";
constexpr unsigned kLogFileDateCapacity = 12;
constexpr const char* kLogFileExtension = ".log";
// The system's own separator, so that the path opens with its own calls.
constexpr char kFolderSeparator[] = {static_cast<char>(platform::kPrimarySeparator), 0};
constexpr const char* kDefaultFolderVariable = "TEMP";
constexpr tevUInt32 kStartupLogLevel = 19;
constexpr const unsigned char kModuleName[] = "KEOUtilLib";
constexpr const unsigned char kStartupMessage[] = "KEOUtilLib initialized";

// The folder text is taken byte for byte: no check for a trailing separator.
std::string LogFilePath(const unsigned char* logFolder) {
  const std::string name = std::string(kLogFileBaseName) +
                           platform::FormatLocalDateNow(kLogFileDateFormat, kLogFileDateCapacity) +
                           kLogFileExtension;
  if (logFolder != nullptr)
    return reinterpret_cast<const char*>(logFolder) + std::string(kFolderSeparator) + name;
  std::string folder;
  if (platform::ReadTemporaryFolder(kDefaultFolderVariable, &folder))
    return folder + kFolderSeparator + name;
  return name;
}

template <class Interface>
void ReleaseAndClear(Interface*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

void Teardown() {
  if (gLogService != nullptr) {
    gLogService->CloseLogFile();
    ReleaseAndClear(gLogService);
  }
  ReleaseAndClear(gStringFactory);
  ReleaseAndClear(gComponentFactory);
}

// The first start-up, step by step; every failure is thrown as its code.
void Connect(ITEVComponentFactory* factory, const unsigned char* logFolder) {
  gComponentFactory = factory;
  factory->AddRef();

  HostObjectRef<ITEVClassRecord> record;
  KEO_THROW_IF_FAILED(factory->GetClassRecord(kTEVStringClassID, kTEVClassRecordIID, record.PutVoid()));
  if (!record) throw E_POINTER;
  _tevUID stringFactoryId{};
  KEO_THROW_IF_FAILED(record->ReadAttribute(kTEVFactoryIDAttribute, kTEVValueTypeUID,
                                            &stringFactoryId, sizeof stringFactoryId));
  KEO_THROW_IF_FAILED(factory->GetInstanceFactory(stringFactoryId, kTEVInstanceFactoryIID,
                                                  reinterpret_cast<void**>(&gStringFactory)));
  KEO_THROW_IF_FAILED(factory->CreateInstance(kTEVLogServiceClassID, nullptr, kTEVLogServiceIID,
                                              reinterpret_cast<void**>(&gLogService)));
  // Every later step writes through the service, so a success without one
  // fails here like the class record's.
  if (gLogService == nullptr) throw E_POINTER;

  const std::string path = LogFilePath(logFolder);
  {
    KEOString pathString(reinterpret_cast<const unsigned char*>(path.c_str()));
    KEO_THROW_IF_FAILED(gLogService->OpenLogFile(pathString.InArg()));
  }
  KEO_THROW_IF_FAILED(gLogService->SetLevel(kStartupLogLevel));
  KEOString message(kStartupMessage);
  gLogService->WriteMessage(kTEVDebugLevelInfo, kModuleName, message.GetUTF8String());
}

}  // namespace

tevUTF16LiteralToUTF16::tevUTF16LiteralToUTF16(tevStringLiteralRef rhs) : mUTF16(rhs) {
  if (rhs == nullptr)
    throw "tevUTF16LiteralToUTF16::tevUTF16LiteralToUTF16(tevStringLiteralRef rhs) failed with rhs == 0!";
}

const unsigned short* tevUTF16LiteralToUTF16::Get() const {
  if (mUTF16 == nullptr) throw "tevUTF16LiteralToUTF16: mUTF16 was NULL!";
  return mUTF16;
}

}  // namespace KEO

tevInt32 KEOInitialize(ITEVComponentFactory* factory) { return KEOInitialize(factory, nullptr); }

tevInt32 KEOInitialize(ITEVComponentFactory* factory, unsigned char* logFolder) {
  using namespace KEO;
  platform::LockHolder hold(gLibraryLock);
  if (gStartupCount.load() != 0) {
    ++gStartupCount;
    return S_OK;
  }
  // Rejected rather than called: nothing is held yet, so nothing to undo.
  if (factory == nullptr) return E_POINTER;
  gStartupCount = 1;
  try {
    Connect(factory, logFolder);
    return S_OK;
  } catch (tevInt32 code) {
    Teardown();
    gStartupCount = 0;
    return code;
  } catch (...) {
    Teardown();
    gStartupCount = 0;
    return E_UNEXPECTED;
  }
}

tevInt32 KEOTerminate() {
  using namespace KEO;
  if (gStartupCount.load() == 0) return S_OK;
  platform::LockHolder hold(gLibraryLock);
  if (gStartupCount.load() > 0 && --gStartupCount == 0) Teardown();
  return S_OK;
}
