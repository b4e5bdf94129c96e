/*
 * Lets a control that draws its own words be read by assistive technologies. AnswerGetObject
 * replies to a WM_GETOBJECT for the client area by wrapping the system's accessible object in a
 * TextAccessible, which takes name and description from a shared AccessibleTexts and forwards the
 * rest. Set replaces the texts and announces what changed, and a client that asks again gets the
 * new words through the object it already holds. A mutex guards the texts, since they may be read
 * and set on different threads.
 */
#include "win32/accessible_texts.h"

#include <oleacc.h>

#include <utility>

namespace win32 {

namespace {

// The system's accessible object of a control, with its name and
// description taken from the texts where they are set.
class TextAccessible final : public IAccessible {
public:
    // Takes a reference of its own on `system`, given back in the destructor; the caller still has
    // to release the one it holds.
    TextAccessible(IAccessible* system, std::shared_ptr<AccessibleTexts> texts)
        : system_(system), texts_(std::move(texts)) {
        system_->AddRef();
    }
    // A copy would release the system object a second time for a single AddRef.
    TextAccessible(const TextAccessible&) = delete;
    TextAccessible& operator=(const TextAccessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        // IAccessible derives from IDispatch and that from IUnknown, so one pointer serves all
        // three ids.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            // The pointer handed out carries its own reference, which the client releases.
            AddRef();
            return S_OK;
        }
        // IEnumVARIANT, IOleWindow and the like are the system object's.
        return system_->QueryInterface(id, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, and references_ with it, may be gone by
        // the time it is returned.
        const LONG left = ::InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // Name() returns a copy made under the lock. It lives until this statement ends, so Text
        // can read it with no lock held. The member pointer names the system's call to fall back
        // on.
        return Text(child, texts_->Name(), name, &IAccessible::get_accName);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        return Text(child, texts_->Description(), description, &IAccessible::get_accDescription);
    }

    // The rest is the system object's.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return system_->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return system_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return system_->GetIDsOfNames(id, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* wrong) override {
        return system_->Invoke(member, id, locale, flags, parameters, result, exception, wrong);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return system_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        return system_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return system_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return system_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return system_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return system_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return system_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return system_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return system_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        return system_->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return system_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return system_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return system_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override {
        return system_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return system_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG left, LONG top, VARIANT* child) override {
        return system_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return system_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return system_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return system_->put_accValue(child, value);
    }

private:
    // Private, so that the object can only end through Release and cannot be put on the stack.
    ~TextAccessible() { system_->Release(); }

    // The control's own text; its rows', and an unset text, the system's.
    HRESULT Text(const VARIANT& child, const std::wstring& text, BSTR* out,
                 HRESULT (STDMETHODCALLTYPE IAccessible::*system)(VARIANT, BSTR*)) {
        // With child VT_I4 and CHILDID_SELF (0) and the text "Open", the client gets a new string
        // "Open". With child 3, or an empty text, the same question goes to the system object
        // instead.
        if (out == nullptr) return E_POINTER;
        if (child.vt != VT_I4 || child.lVal != CHILDID_SELF || text.empty())
            return (system_->*system)(child, out);
        *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        // The string now belongs to the client, which frees it. A null from the allocation can
        // only mean that memory ran out, as the text is not empty here.
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // Starts at 1 for the creator, so that AnswerGetObject's Release gives up exactly this
    // reference.
    LONG references_ = 1;
    IAccessible* system_;
    std::shared_ptr<AccessibleTexts> texts_;
};

}  // namespace

// Setting the same texts again raises no event, so callers may call this on every update without
// making a screen reader repeat itself.
void AccessibleTexts::Set(HWND control, std::wstring name, std::wstring description) {
    bool nameChanged = false, descriptionChanged = false;
    {
        const std::lock_guard lock(mutex_);
        // Compared before the moves below, which put the new texts in place of the old ones.
        nameChanged = name != name_;
        descriptionChanged = description != description_;
        name_ = std::move(name);
        description_ = std::move(description);
    }
    // Outside the lock: a screen reader in this process may ask at once.
    if (nameChanged) ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    if (descriptionChanged)
        ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

// Returns a copy: a reference would be read after the lock is gone, while Set may be replacing the
// string.
std::wstring AccessibleTexts::Name() const {
    const std::lock_guard lock(mutex_);
    return name_;
}

std::wstring AccessibleTexts::Description() const {
    const std::lock_guard lock(mutex_);
    return description_;
}

// On false `result` is untouched and the message is still unanswered. On true the caller returns
// `result` from its window procedure.
bool AnswerGetObject(HWND control, WPARAM wParam, LPARAM lParam,
                     const std::shared_ptr<AccessibleTexts>& texts, LRESULT& result) {
    // The object id is in the low 32 bits. Cut to a LONG, it equals OBJID_CLIENT (-4) whether or
    // not a 64-bit lParam was sign-extended.
    if (static_cast<LONG>(lParam) != OBJID_CLIENT) return false;
    IAccessible* system = nullptr;
    if (FAILED(::CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                           reinterpret_cast<void**>(&system))))
        return false;
    auto* answer = new TextAccessible(system, texts);
    // The wrapper holds its own reference by now, so the one from the creation is dropped.
    system->Release();
    // LresultFromObject takes what references the client needs, so the creator's is released only
    // after it. Released earlier, the object would be deleted before it was handed over.
    result = ::LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(answer));
    answer->Release();
    return true;
}

}  // namespace win32
