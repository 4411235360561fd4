/*
 * Turns the error being handled into a line of text by throwing it again and letting the handlers
 * sort it by type. They match the type of the thrown reference, not the class of the object behind
 * it.
 */
#include "net/CaughtError.h"

#include <exception>

#include "Framework/Exception.h"
#include "net/NetError.h"
#include "net/http/HttpError.h"
#include "net/xmlrpc/Message.h"

namespace Net {

TString<wchar_t> CaughtErrorText() {
    std::exception_ptr caught = std::current_exception();
    // Rethrowing a null pointer is undefined, so a call outside a handler has to leave here.
    if (!caught) return L"no error";
    try {
        std::rethrow_exception(caught);
    } catch (Ref<XMLRPC::Exception>& fault) {
        // The thrown reference may itself be null, so it is tested before use.
        if (!fault) return L"an empty fault";
        return TString<wchar_t>::Formatted(L"fault %d: %ls", static_cast<int>(fault->GetFaultCode()),
                                           fault->GetFaultString().GetString());
    } catch (Ref<NetError>& error) {
        return error ? error->ToString() : TString<wchar_t>(L"an empty network error");
    } catch (Ref<HTTP::HttpError>& error) {
        return error ? error->ToString() : TString<wchar_t>(L"an empty HTTP error");
    } catch (Ref<::Exception>& error) {
        if (!error) return L"an empty error";
        return TString<wchar_t>::Formatted(L"%ls (%d)", error->GetMessage().GetString(),
                                           static_cast<int>(error->GetCode()));
    } catch (const std::exception& error) {
        return TString<char>(error.what()).ToWide();
    } catch (...) {
        return L"an unknown error";
    }
}

}  // namespace Net
