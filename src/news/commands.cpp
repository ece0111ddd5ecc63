/*
 * Turns a request for news into a JSON array: the locale text is parsed first, then the items are
 * fetched and converted one by one in the order received.
 */
#include "news/commands.h"

#include "config.h"
#include "core/input_rules.h"
#include "news/service.h"

namespace velkarune::news {

namespace {

using ipc::CommandContext;
using ipc::CommandResult;

// Parameters are taken by value so that the coroutine frame still owns them after it suspends.
Task<CommandResult> get_latest_news_command(CommandContext ctx, std::string locale_text,
                                            std::uint32_t count) {
  auto service = ctx.state<NewsService>();
  auto locale = settings::parse_locale(locale_text);
  if (!locale) co_return AppError::invalid_input("unknown locale: " + excerpt(locale_text));
  auto items =
      co_await fetch_latest_news(*service->api, ctx.app->config.news_base_url, *locale, count);
  if (!items) co_return std::move(items).error();
  // Starting from an explicit array makes zero items give [] instead of null.
  OrderedJson out = OrderedJson::array();
  for (const auto& item : *items) out.push_back(to_json(item));
  co_return out;
}

}  // namespace

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("get_latest_news", &get_latest_news_command);
}

}  // namespace velkarune::news
