// The page bridge: the page's messages (command calls, event subscriptions, the drag region),
// the replies in their {ok, value | error} envelope, and events passed to the pages as data.
// Only our own pages are answered.
#include "core/base/json.hpp"
#include "shell/gtk/internal.hpp"

namespace vellomar::shell {

namespace {

constexpr const char* kPageGone = "the page went away before the program replied";

// `json` is pasted in unescaped, so it must already be valid JSON; plain text has to be quoted
// first. (true, 5) gives {"ok":true,"value":5}, and an empty text becomes null.
std::string reply_envelope(bool ok, const std::string& json) {
  return std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + (json.empty() ? "null" : json) + "}";
}

}  // namespace

void GtkShell::Impl::fail_pending(PageWindow& w) {
  // The calls are moved out and the map emptied before the first reply, so anything that looks at
  // the window meanwhile finds no half-failed calls. The explicit clear() is needed because a
  // moved-from map may still hold entries.
  auto pending = std::move(w.pending);
  w.pending.clear();
  for (auto& entry : pending) {
    PageWindow::Pending call = std::move(entry.second);
    // This rejects the page's promise, while an envelope with ok false still resolves it.
    webkit_script_message_reply_return_error_message(call.reply.get(), kPageGone);
  }
}

// Takes a label and an id instead of a window pointer, because the window may have closed by the
// time a command replies. It touches WebKit objects, so it has to run on the main thread.
void GtkShell::Impl::answer(const std::string& label, std::uint64_t id, const std::string& envelope) {
  PageWindow* w = find(label);
  if (!w) return;
  auto it = w->pending.find(id);
  if (it == w->pending.end()) return;  // the page went away and the call was failed then
  // Taken out of the map before replying, so a second answer with the same id finds nothing.
  // `call` keeps the context alive for the value created in it below.
  PageWindow::Pending call = std::move(it->second);
  w->pending.erase(it);
  GRef<JSCValue> value(jsc_value_new_string(call.context.get(), envelope.c_str()));
  webkit_script_message_reply_return_value(call.reply.get(), value.get());
}

// Checks go from the outside in: the page, the message's form, then the list of allowed kinds.
// Each path answers before returning except "invoke", which keeps the reply object for later. A
// foreign page gets a rejected promise, our own pages an error envelope.
void GtkShell::Impl::handle_message(PageWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto answer_now = [&](bool ok, const std::string& json) {
    GRef<JSCValue> text(jsc_value_new_string(context, reply_envelope(ok, json).c_str()));
    webkit_script_message_reply_return_value(reply, text.get());
  };
  // Every command is open to every page, so only our own pages may call.
  if (!w.view || !is_our_page(webkit_web_view_get_uri(w.view))) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call the program");
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer_now(false, quoted_literal("the bridge takes a JSON text"));
    return;
  }
  GString raw(jsc_value_to_string(value));
  auto message = parse_json(raw.get());
  // The order of the tests matters: the lookup by "kind" is reached only for an object that has
  // that key.
  if (!message || !message->is_object() || !message->contains("kind") || !(*message)["kind"].is_string()) {
    answer_now(false, quoted_literal("the bridge takes an object with a kind"));
    return;
  }
  std::string kind = (*message)["kind"].get<std::string>();
  // An empty list refuses every kind. Being listed isn't enough either: a listed kind without a
  // branch below falls through to the refusal at the end.
  bool allowed = false;
  for (const std::string& op : options.page_operations) allowed = allowed || op == kind;
  if (!allowed) {
    answer_now(false, quoted_literal("`" + kind + "` is not allowed"));
    return;
  }
  // A field that is missing or is not a string reads as an empty string.
  auto text_field = [&](const char* key) -> std::string {
    auto it = message->find(key);
    return it != message->end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  if (kind == "invoke") {
    std::string name = text_field("command");
    std::string args;
    // Missing or null args reach the command as an empty string, anything else as compact JSON.
    if (auto it = message->find("args"); it != message->end() && !it->is_null()) args = dump_compact(*it);
    std::uint64_t id = w.next_call++;
    // Stored before the handler runs, because a command may reply from inside the handler, and
    // answer() would then find no entry and leave the page waiting. Context and reply are each
    // given a reference of their own, since they are needed after this signal handler has
    // returned.
    w.pending[id] = PageWindow::Pending{GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context))),
                                        PageWindow::ReplyRef(webkit_script_message_reply_ref(reply))};
    CommandCall call{w.label, name, args,
                     [this, label = w.label, id](CommandReply r) { answer(label, id, reply_envelope(r.ok, r.json)); }};
    bool taken = handlers.command && handlers.command(call);
    // Reached when no handler is set or the handler declines the command. Without this the page's
    // promise would stay open until its page goes away.
    if (!taken) answer(w.label, id, reply_envelope(false, quoted_literal(command_not_found_text(name))));
    return;
  }
  // emit() passes a window only the events subscribed to here. The subscriptions end when a new
  // load starts, so a reloaded page has to listen again.
  if (kind == "listen" || kind == "unlisten") {
    std::string event = text_field("event");
    if (kind == "listen")
      w.listening.insert(event);
    else
      w.listening.erase(event);
    answer_now(true, "null");
    return;
  }
  if (kind == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // The message carries no coordinates, so the pointer's present position is asked for. Without
    // a pointer the drag starts from 0, 0. The button given to GTK is 1, the primary one.
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    answer_now(true, "null");
    return;
  }
  if (kind == "toggle_maximize") {
    // A window of fixed size is left as it is, and the page still gets a success reply.
    if (w.spec.resizable) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
        gtk_window_unmaximize(GTK_WINDOW(w.window));
      else
        gtk_window_maximize(GTK_WINDOW(w.window));
    }
    answer_now(true, "null");
    return;
  }
  answer_now(false, quoted_literal("`" + kind + "` is not allowed"));
}

// The handlers keep the address of `w`, so the window object must not move and must outlive its
// content manager and view. Both must exist before this is called, and calling it twice would
// handle each message twice.
void GtkShell::Impl::connect_bridge(PageWindow& w) {
  std::string message_signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(w.content.get(), message_signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* pw = static_cast<PageWindow*>(data);
                     pw->impl->handle_message(*pw, value, reply);
                     // TRUE tells WebKit that the message is taken care of, even when the reply
                     // itself follows later.
                     return TRUE;
                   }),
                   &w);
  // A page that goes away (reload, another page, a crash) fails its pending calls and forgets
  // its subscriptions.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* pw = static_cast<PageWindow*>(data);
                     // Only the start of a load counts. Clearing at a later stage would also wipe
                     // the subscriptions the new page has just made.
                     if (event == WEBKIT_LOAD_STARTED) {
                       pw->impl->fail_pending(*pw);
                       pw->listening.clear();
                     }
                   }),
                   &w);
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* pw = static_cast<PageWindow*>(data);
                     // A crash need not come with a new load, so the cleanup is repeated here. It
                     // runs before page_process_ended(), which therefore never meets calls of the
                     // dead page.
                     pw->impl->fail_pending(*pw);
                     pw->listening.clear();
                     pw->impl->page_process_ended(*pw, reason);
                   }),
                   &w);
}

void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  // A payload that isn't valid JSON is delivered as a string. The message is built once and shared
  // by all windows.
  auto payload = parse_json(payload_json);
  std::string message = dump_compact(Json{{"event", event}, {"payload", payload ? *payload : Json(payload_json)}});
  for (auto& [label, w] : m->windows) {
    // The address is checked again at delivery, since the view may have moved to another page
    // after subscribing.
    if (!w->view || !w->listening.count(event) || !is_our_page(webkit_web_view_get_uri(w->view))) continue;
    // The message goes in as an argument: data for the page to parse, never script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The key becomes the name of a variable inside the script below, so the two must stay the
    // same. No callback is given to the call, so an error thrown in the page is not reported here.
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(w->view, "window.__vellomarShellDeliver(message);", -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }
}

}  // namespace vellomar::shell
