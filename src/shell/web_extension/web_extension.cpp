// The web process half of the page bridge. WebKit loads this module into every web process of the
// program's web context. It gives the top frame of the program's own pages, and no other frame or
// page, one function in the page's script world:
//
//   __halvonShellPost(text, resolve, reject)
//
// which hands `text` (the JSON envelope the page half of the bridge writes) to the view as the
// user message "halvon" and later calls `resolve` with the answer (one string, or a list of
// strings to join for a long one) or `reject` with an error text. The native side answers with
// the message "ok" (a list of UTF-8 pieces) or "error" (one UTF-8 text).
//
// Events go the other way: the program sends the user message "halvon-events", whose body is the
// JSON text of a list of ["event", payload] items, and this module hands the list, parsed, to the
// page's `__halvonShellDeliver` (set by the page half of the bridge), for the program's own pages
// only. The program so never evaluates a script itself, which would make it hold a script engine.
//
// The call goes straight from the page to this module, with no script of another world in
// between, and a frame never gets the function: frames of other origins cannot reach the top
// frame's globals, and a page of another origin in the top frame gets no function at all.
//
// Only GLib and WebKit's web process API are used here: the module lives in WebKit's process,
// not in ours.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

namespace {

constexpr const char* kFunction = "__halvonShellPost";
constexpr const char* kMessage = "halvon";
constexpr const char* kEventsMessage = "halvon-events";
constexpr const char* kDeliver = "__halvonShellDeliver";
constexpr const char* kDocumentKey = "halvon-document";
// The script context of the page's current document, while it is one of the program's own.
constexpr const char* kContextKey = "halvon-context";

// "halvon://app", handed over by the program when it loads the module.
std::string g_origin;

// The same test as the shell's own origin check, written again here on purpose: this module runs
// in WebKit's process and links nothing of ours.
bool is_own_origin(const char* uri) {
  if (!uri || g_origin.empty()) return false;
  std::string_view u(uri);
  return u.starts_with(g_origin) && u.size() > g_origin.size() && u[g_origin.size()] == '/';
}

// Each new document of a page's top frame gets a new number: an answer that arrives after the
// document it was asked from has gone is dropped instead of reaching the new one's scripts.
guint document_of(WebKitWebPage* page) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(page), kDocumentKey));
}

// What the function needs to know of its page, held without keeping the page alive.
struct PageRef {
  GWeakRef page;
};

void free_page_ref(gpointer data) {
  auto* ref = static_cast<PageRef*>(data);
  g_weak_ref_clear(&ref->page);
  delete ref;
}

// One unanswered call.
struct Call {
  JSCValue* resolve;
  JSCValue* reject;
  GWeakRef page;
  guint document;
};

void finish_call(Call* call) {
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  g_weak_ref_clear(&call->page);
  delete call;
}

void call_with(JSCValue* function, JSCValue* argument) {
  g_autoptr(JSCValue) result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  (void)result;  // not wanted; the autoptr only gives it back
}

void call_with_text(JSCValue* function, std::string_view text) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(jsc_value_get_context(function), bytes);
  call_with(function, value);
}

// The answer's value: one string, or the list of pieces (each a whole number of UTF-8
// sequences) when the native side cut a long answer.
JSCValue* answer_value(JSCContext* js, GVariant* pieces) {
  gsize count = g_variant_n_children(pieces);
  auto piece = [&](gsize i) {
    g_autoptr(GVariant) child = g_variant_get_child_value(pieces, i);
    g_autoptr(GBytes) bytes = g_variant_get_data_as_bytes(child);
    return jsc_value_new_string_from_bytes(js, bytes);
  };
  if (count == 1) return piece(0);
  JSCValue* list = jsc_value_new_array(js, G_TYPE_NONE);
  for (gsize i = 0; i < count; ++i) {
    g_autoptr(JSCValue) one = piece(i);
    jsc_value_object_set_property_at_index(list, static_cast<guint>(i), one);
  }
  return list;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&call->page));
  if (!page || document_of(page) != call->document) {
    finish_call(call);  // the document that asked is gone
    return;
  }
  if (!answer) {
    call_with_text(call->reject, error ? error->message : "the native side did not answer");
    finish_call(call);
    return;
  }
  const char* name = webkit_user_message_get_name(answer);
  GVariant* params = webkit_user_message_get_parameters(answer);
  if (g_strcmp0(name, "ok") == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("aay"))) {
    g_autoptr(JSCValue) value = answer_value(jsc_value_get_context(call->resolve), params);
    call_with(call->resolve, value);
  } else if (g_strcmp0(name, "error") == 0 && params && g_variant_is_of_type(params, G_VARIANT_TYPE("ay"))) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(params, &size, 1);
    call_with_text(call->reject, std::string_view(static_cast<const char*>(bytes), size));
  } else {
    call_with_text(call->reject, "the native side answered with an unknown message");
  }
  finish_call(call);
}

void post(GPtrArray* args, gpointer data) {
  JSCContext* js = jsc_context_get_current();
  auto argument = [&](guint i) { return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr; };
  JSCValue* text = argument(0);
  JSCValue* resolve = argument(1);
  JSCValue* reject = argument(2);
  if (!resolve || !reject || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) {
    jsc_context_throw(js, "__halvonShellPost needs a text, a resolve and a reject function");
    return;
  }
  if (!text || !jsc_value_is_string(text)) {
    call_with_text(reject,
                   R"({"code":"invalid_argument","message":"invalid message: expected a JSON text"})");
    return;
  }
  g_autoptr(WebKitWebPage) page =
      static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<PageRef*>(data)->page));
  // The top frame may have moved on to a page of another origin: it posts nothing.
  if (!page || !is_own_origin(webkit_web_page_get_uri(page))) {
    call_with_text(
        reject,
        R"({"code":"not_allowed","message":"message refused: the page is not of the program's origin"})");
    return;
  }
  // The text goes over as its UTF-8 bytes, exactly (a string message would stop at a NUL).
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(text);
  GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  WebKitUserMessage* message = webkit_user_message_new(kMessage, body);
  auto* call =
      new Call{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject)), {}, document_of(page)};
  g_weak_ref_init(&call->page, page);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data(G_OBJECT(page), kDocumentKey, GUINT_TO_POINTER(document_of(page) + 1));
  g_object_set_data(G_OBJECT(page), kContextKey, nullptr);
  if (!is_own_origin(webkit_frame_get_uri(frame))) return;
  g_autoptr(JSCContext) js = webkit_frame_get_js_context_for_script_world(frame, world);
  g_object_set_data_full(G_OBJECT(page), kContextKey, g_object_ref(js), g_object_unref);
  auto* ref = new PageRef;
  g_weak_ref_init(&ref->page, page);
  g_autoptr(JSCValue) function =
      jsc_value_new_function_variadic(js, kFunction, G_CALLBACK(post), ref, free_page_ref, G_TYPE_NONE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(js);
  // Not enumerable, not writable, not configurable: no page script can put another in its place.
  jsc_value_object_define_property_data(global, kFunction, static_cast<JSCValuePropertyFlags>(0), function);
}

// One push of events from the program. A page whose delivery function is not there (yet) gets
// nothing, as a page of another origin never does; an exception of the page's own stays there.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kEventsMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) return TRUE;
  if (!is_own_origin(webkit_web_page_get_uri(page))) return TRUE;
  auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!js) return TRUE;
  g_autoptr(JSCValue) global = jsc_context_get_global_object(js);
  g_autoptr(JSCValue) deliver = jsc_value_object_get_property(global, kDeliver);
  if (!deliver || !jsc_value_is_function(deliver)) return TRUE;
  g_autoptr(JSCValue) items = jsc_value_new_from_json(js, g_variant_get_bytestring(params));
  if (items && jsc_value_is_array(items)) call_with(deliver, items);
  jsc_context_clear_exception(js);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
    g_origin = g_variant_get_string(data, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
