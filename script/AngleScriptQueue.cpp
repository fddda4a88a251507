/*
 * Registers two float queues, DelayQueueFloat and QueueFloat, as script value types. The engine
 * supplies the memory for each object, and the small functions here build, copy and destroy a
 * queue in place. Both types share one set of methods, and the delay queue adds a length
 * constructor and Delay.
 */
#include "script/AngleScriptQueue.h"

#include <angelscript.h>

#include <new>
#include <string>

#include "core/String.h"

using namespace AngelScript;

namespace {

constexpr const char* Element = "float";

// Placement new builds the queue in memory the engine has already set aside, so nothing is
// allocated for the object itself.
template <typename Q>
void Construct(void* memory)
{
    new (memory) Q();
}
// The object's memory comes last because these functions are registered with asCALL_CDECL_OBJLAST.
template <typename Q>
void Copy(const Q& other, void* memory)
{
    new (memory) Q(other);
}
// Runs only the destructor; the engine frees the memory, so a delete here would free it twice.
template <typename Q>
void Destroy(Q* queue)
{
    queue->~Q();
}
void ConstructDelay(int32_t length, void* memory)
{
    new (memory) AngleScriptDelayQueueFloat(length);
}

// Q must offer each method named here with a matching signature, since the engine calls it by the
// declared text.
template <typename Q>
void RegisterMethods(asIScriptEngine* engine, const char* type)
{
    engine->RegisterObjectMethod(type, FormatString("%s Pop()", Element).c_str(), asMETHOD(Q, Pop), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, FormatString("%s Back()", Element).c_str(), asMETHOD(Q, Back),
                                 asCALL_THISCALL);
    engine->RegisterObjectMethod(type, FormatString("%s Front()", Element).c_str(), asMETHOD(Q, Front),
                                 asCALL_THISCALL);
    engine->RegisterObjectMethod(type, FormatString("void Push(%s val)", Element).c_str(), asMETHOD(Q, Push),
                                 asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "int Size()", asMETHOD(Q, Size), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "bool IsEmpty()", asMETHOD(Q, IsEmpty), asCALL_THISCALL);
    engine->RegisterObjectMethod(type, "void Clear()", asMETHOD(Q, Clear), asCALL_THISCALL);
    // asMETHODPR spells out the signature to pick the copy assignment, as operator= may be
    // overloaded.
    engine->RegisterObjectMethod(type, FormatString("%s &opAssign(const %s &in)", type, type).c_str(),
                                 asMETHODPR(Q, operator=, (const Q&), Q&), asCALL_THISCALL);
}

}  // namespace

void RegisterScriptQueues(asIScriptEngine* engine)
{
    using DelayQ = AngleScriptDelayQueueFloat;
    const char* delay = "DelayQueueFloat";
    // The size tells the engine how much memory to reserve for each object. The CDAK flags declare
    // a constructor, destructor, assignment and copy constructor, which the engine needs to know
    // to pass the class by value correctly.
    engine->RegisterObjectType(delay, sizeof(DelayQ), asOBJ_VALUE | asOBJ_APP_CLASS_CDAK);
    engine->RegisterObjectBehaviour(delay, asBEHAVE_CONSTRUCT, FormatString("void %s()", delay).c_str(),
                                    asFUNCTION(Construct<DelayQ>), asCALL_CDECL_OBJLAST);
    engine->RegisterObjectBehaviour(delay, asBEHAVE_CONSTRUCT, FormatString("void %s(int queueLength)", delay).c_str(),
                                    asFUNCTION(ConstructDelay), asCALL_CDECL_OBJLAST);
    engine->RegisterObjectBehaviour(delay, asBEHAVE_CONSTRUCT,
                                    FormatString("void %s(const %s &in)", delay, delay).c_str(),
                                    asFUNCTION(Copy<DelayQ>), asCALL_CDECL_OBJLAST);
    engine->RegisterObjectBehaviour(delay, asBEHAVE_DESTRUCT, "void f()", asFUNCTION(Destroy<DelayQ>),
                                    asCALL_CDECL_OBJLAST);
    RegisterMethods<DelayQ>(engine, delay);
    // Registered outside RegisterMethods, because the template also serves QueueFloat, which gets
    // no Delay.
    engine->RegisterObjectMethod(delay, FormatString("%s Delay(%s val)", Element, Element).c_str(),
                                 asMETHOD(DelayQ, Delay), asCALL_THISCALL);

    using Queue = AngleScriptQueueFloat;
    const char* queue = "QueueFloat";
    engine->RegisterObjectType(queue, sizeof(Queue), asOBJ_VALUE | asOBJ_APP_CLASS_CDAK);
    engine->RegisterObjectBehaviour(queue, asBEHAVE_CONSTRUCT, FormatString("void %s()", queue).c_str(),
                                    asFUNCTION(Construct<Queue>), asCALL_CDECL_OBJLAST);
    engine->RegisterObjectBehaviour(queue, asBEHAVE_CONSTRUCT,
                                    FormatString("void %s(const %s &in)", queue, queue).c_str(),
                                    asFUNCTION(Copy<Queue>), asCALL_CDECL_OBJLAST);
    engine->RegisterObjectBehaviour(queue, asBEHAVE_DESTRUCT, "void f()", asFUNCTION(Destroy<Queue>),
                                    asCALL_CDECL_OBJLAST);
    RegisterMethods<Queue>(engine, queue);
}
