/*
 * Shows the common item dialog in folder-picking mode on a new thread with its own COM apartment
 * and returns the chosen folder's file-system path, or the empty text on cancel. ComRef and
 * ComApartment undo their setup as the scope ends, so each early return releases what was made.
 * Errors name the failing step, the system message and the HRESULT in hex.
 */
#include <windows.h>
#include <shobjidl.h>

#include <thread>
#include <utility>

#include "shell/folder_dialog.h"
#include "util/win32_text.h"

namespace velto::shell {
namespace {

// Holds one COM interface pointer and releases it.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// The COM library on the calling thread, for as long as the object lives.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED |
                                                         COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    // CoInitializeEx also succeeds with S_FALSE when COM was already set up on the thread, and
    // every success needs its own CoUninitialize, hence SUCCEEDED rather than S_OK.
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

std::string HResultText(HRESULT hr) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
  // through `text`, which is why its address is cast; LocalFree releases it.
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  char code[16];
  // HRESULT is signed; cast to unsigned long, a failure code prints as its eight hex digits under
  // %08lX.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return message.empty() ? std::string(code)
                         : util::win32::Narrow(message) + " (" + code + ")";
}

Result<std::string> Fails(const char* step, HRESULT hr) {
  return Fail(std::string(step) + ": " + HResultText(hr));
}

// The dialog itself, on a thread whose apartment it owns.
Result<std::string> RunDialog(HWND owner, const std::string& title,
                              const std::string& startFolder) {
  ComApartment com;
  if (FAILED(com.result())) return Fails("CoInitializeEx", com.result());
  ComRef<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, dialog.OutVoid());
  if (FAILED(hr)) return Fails("CoCreateInstance(FileOpenDialog)", hr);
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(hr = dialog->GetOptions(&options))) return Fails("GetOptions", hr);
  // The dialog's current options are kept and folder picking added; FOS_FORCEFILESYSTEM limits
  // answers to items with a file-system path, which SIGDN_FILESYSPATH below needs.
  hr = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                          FOS_NOCHANGEDIR);
  if (FAILED(hr)) return Fails("SetOptions", hr);
  if (!title.empty()) dialog->SetTitle(util::win32::Widen(title).c_str());
  if (!startFolder.empty()) {
    std::wstring native = util::win32::Widen(startFolder);
    // Forward slashes become backslashes before the shell parses the path, so C:/data reaches it
    // as C:\data.
    for (wchar_t& c : native)
      if (c == L'/') c = L'\\';
    ComRef<IShellItem> folder;
    // A start folder the shell cannot name is left to the dialog's choice.
    if (SUCCEEDED(::SHCreateItemFromParsingName(native.c_str(), nullptr, IID_IShellItem,
                                                folder.OutVoid())))
      dialog->SetFolder(folder.operator->());
  }
  hr = dialog->Show(owner);
  // Cancelling comes back as ERROR_CANCELLED in HRESULT form; it is the empty answer, not an
  // error.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return Fails("Show", hr);
  ComRef<IShellItem> chosen;
  if (FAILED(hr = dialog->GetResult(chosen.Out()))) return Fails("GetResult", hr);
  wchar_t* path = nullptr;
  if (FAILED(hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) return Fails("GetDisplayName", hr);
  std::string result = util::win32::Narrow(path);
  ::CoTaskMemFree(path);
  return result;
}

}  // namespace

bool HasFolderDialog() { return true; }

Result<std::string> ShowFolderDialog(std::intptr_t owner, const std::string& title,
                                     const std::string& startFolder) {
  // A thread of its own, so that the dialog's apartment never meets
  // whatever the calling thread has set up.
  Result<std::string> result = std::string();
  // A handle that no longer names a window is dropped, so the dialog opens without an owner.
  HWND window = reinterpret_cast<HWND>(owner);
  if (window != nullptr && !::IsWindow(window)) window = nullptr;
  // Joined at once: the caller blocks as if the dialog ran on its thread, which lets the lambda
  // capture by reference.
  std::thread([&] { result = RunDialog(window, title, startFolder); }).join();
  return result;
}

}  // namespace velto::shell
