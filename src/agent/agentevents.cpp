/*
 * Sends the agent's report lines either to the sink set by SetAgentEventSink or to standard error.
 * It also keeps a mutex-guarded map from each condition key to the state last reported for it, so
 * that a condition is reported once when it begins or changes.
 */
#include "agentevents.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {
AgentEventSink g_sink = nullptr;
int g_console = 1;
std::mutex g_conditionLock;
std::map<std::string, std::string> g_conditions;

std::string KeyOf(const CMyStr& key)
{
    // Section names are matched without regard to case.
    std::string k((const char*)key, (size_t)key.GetLength());
    for (char& c : k) c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    return k;
}
}  // namespace

void SetAgentEventSink(AgentEventSink sink)
{
    g_sink = sink;
}

void SetAgentConsole(int on)
{
    g_console = on ? 1 : 0;
}

void AgentReport(DWORD id, WORD type, const CMyStr& text)
{
    if (g_sink != nullptr) {
        g_sink(id, type, (const char*)text);
        return;
    }
    fprintf(stderr, "velmo: %s\n", (const char*)text);
    fflush(stderr);
}

void AgentConsoleLine(const CMyStr& text)
{
    if (!g_console) return;
    fprintf(stderr, "velmo: %s\n", (const char*)text);
    fflush(stderr);
}

int AgentConditionBegins(const CMyStr& key, const CMyStr& state)
{
    std::lock_guard<std::mutex> lock(g_conditionLock);
    std::string k = KeyOf(key);
    std::string s((const char*)state, (size_t)state.GetLength());
    auto it = g_conditions.find(k);
    // The same key with the same state was already reported, so this gives 0. A new key or a
    // changed state is stored and gives 1, so "profile" going from "is missing" to "cannot be
    // read" is reported again.
    if (it != g_conditions.end() && it->second == s) return 0;
    g_conditions[k] = s;
    return 1;
}

void AgentConditionEnds(const CMyStr& key)
{
    std::lock_guard<std::mutex> lock(g_conditionLock);
    g_conditions.erase(KeyOf(key));
}

void AgentForgetConditions()
{
    std::lock_guard<std::mutex> lock(g_conditionLock);
    g_conditions.clear();
}
