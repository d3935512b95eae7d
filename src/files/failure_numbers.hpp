// The run-time error number of each kind of file-system and device failure.
#pragma once

#include "core/run_time_error.hpp"
#include "core/site.hpp"
#include "platform/file_system.hpp"

namespace files {

constexpr int error_number_for(platform::FileFailure failure) {
  using platform::FileFailure;
  switch (failure) {
    case FileFailure::kFileNotFound:
      return core::error_number::kFileNotFound;
    case FileFailure::kPathNotFound:
      return core::error_number::kPathNotFound;
    case FileFailure::kTooManyOpenFiles:
      return core::error_number::kTooManyFiles;
    case FileFailure::kAccessDenied:
    case FileFailure::kNotAFile:  // no file to use under that name
    case FileFailure::kLocked:    // another timing run is writing it
      return core::error_number::kAccessDenied;
    case FileFailure::kNotEnoughMemory:
      return core::error_number::kOutOfMemory;
    case FileFailure::kNotSameDevice:
      return core::error_number::kRenameAcrossDisks;
    case FileFailure::kOtherFileSystemError:
      return core::error_number::kInternalError;
    case FileFailure::kDiskFull:
      return core::error_number::kDiskFull;
    case FileFailure::kWriteProtected:
      return core::error_number::kWriteProtected;
    case FileFailure::kDriveNotReady:
      return core::error_number::kDiskNotReady;
    case FileFailure::kDataError:
      return core::error_number::kDiskMediaError;
    case FileFailure::kGeneralFailure:
      return core::error_number::kDeviceFault;
    case FileFailure::kOtherDeviceCondition:
      return core::error_number::kInternalError;
  }
  // A value outside the enumeration: a failure with no number of its own.
  return core::error_number::kInternalError;
}

}  // namespace files
