// Loading windows from dialog files (format: ui/framework/README.md). The only part of the
// framework that throws.
#pragma once

#include <exception>
#include <string>

class MMSWindow;

class MMSError : public std::exception {
  public:
    MMSError(int code, const std::string& message) : code(code), message(message) {}
    const std::string& getMessage() const { return message; }
    int getCode() const { return code; }
    const char* what() const noexcept override { return message.c_str(); }

  private:
    int code;
    std::string message;
};

class MMSDialogManagerError : public MMSError {
  public:
    using MMSError::MMSError;
};

class MMSDialogManager {
  public:
    MMSDialogManager() = default;
    // A dialog whose top element is a main or popup window; remembered as this manager's
    // window. Null when the file holds no window.
    MMSWindow* loadDialog(const std::string& path, MMSWindow* parent = nullptr);
    // A child-window dialog, made a child of `parent`, else of the manager's window.
    MMSWindow* loadChildDialog(const std::string& path, MMSWindow* parent = nullptr);

  private:
    MMSWindow* window = nullptr;
    unsigned long long windowSerial = 0;  // tells a deleted window from a new one
};
