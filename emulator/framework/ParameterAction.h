// Parameter actions: one modulatable parameter joined to the modulators that act
// on it. An action keeps the parameter's base value, its routes and a combine
// mode, and hands every recomputed, clamped value to its listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "VNL/ParameterInfo.h"
#include "framework/Modulator.h"

namespace VSQ {

// Combine modes (a descriptor's combineModes is a mask of these).
enum CombineMode : uint8_t {
    kCombineReplace = 1,
    kCombineOffset = 2,
    kCombineAccum = 4,
    kCombineScale = 8,
};

// Shape codes of route sources and controls (see shapeUnipolar).
enum ShapeCode : int32_t {
    kShapeLinear = 0,
    kShapeLinearInv = 1,
    kShapeSquared = 2,
    kShapeSquaredInv = 3,
    kShapeCube = 4,
    kShapeCubeInv = 5,
    kShapeSqrt = 6,
    kShapeSqrtInv = 7,
    kShapeSwitch = 8,
    kShapeSwitchInv = 9,
};

// Shapes x in 0..1; unknown codes give x.
float shapeUnipolar(int32_t code, float x);
// Shapes b in -1..1 (through 0.5 b + 0.5 and back); unknown codes as code 0.
float shapeBipolar(int32_t code, float b);

// One modulation route, copied whole.
struct ModRoute {
    Modulator* source = nullptr;  // null or inactive: the route counts as absent
    Modulator* control = nullptr; // optional weight
    float offset = 0.0f;          // added to the shaped source value
    float amount = 1.0f;          // multiplies the result
    float sourceMin = -9999.0f;   // expected range of the source
    float sourceMax = 9999.0f;
    int32_t sourceFunction = kShapeLinear;
    int32_t controlFunction = kShapeLinear;
    int64_t tag = 0;              // for the route's builder
    bool rescale = false;         // ranged source: scale to the parameter's range
};

// Receives the values of parameter actions.
class ParameterActionListener {
public:
    virtual ~ParameterActionListener() = default;
    virtual void actionTriggered(uint64_t index, uint16_t parameterId, uint8_t on, uint8_t flag) {
        (void)index, (void)parameterId, (void)on, (void)flag;
    }
    virtual void parameterModulated(float value, uint64_t index, uint16_t parameterId, bool modulated) = 0;
};

// Modulators keep raw pointers to the actions that follow them, so an action
// never moves: it is neither copyable nor movable and lives in a
// ParameterActionVector. Destroying an action unsubscribes it from its sources.
class ParameterAction : public ModListener {
public:
    ParameterAction() = default;
    ~ParameterAction() override;
    ParameterAction(const ParameterAction&) = delete;
    ParameterAction& operator=(const ParameterAction&) = delete;
    ParameterAction(ParameterAction&&) = delete;
    ParameterAction& operator=(ParameterAction&&) = delete;

    // Binds the action and sends the descriptor's (clamped) default at once.
    void init(uint64_t index, uint16_t parameterId, const ParameterInfo* descriptor,
              ParameterActionListener* listener);
    void setValue(float v);
    // As setValue (inverted for descriptors with flag-byte bit 3), restarting
    // the accumulator.
    void resetValue(float v);
    // False, and nothing changes, when the mode is outside the descriptor's mask.
    bool setCombineMode(uint8_t mode);

    void addRoute(const ModRoute& route);
    void removeRoute(Modulator* source);
    void clearRoutes();

    void apply(Modulator* changed, bool reset) override;
    void triggered(Modulator* source, uint8_t on, uint8_t flag) override;
    void modulatorDestroyed(Modulator* gone) override;

    // Clamped to the descriptor's range; NaN gives the base value.
    float clamp(float v) const;
    // Contribution of one route; paramMax is the descriptor's maximum.
    float routeValue(const ModRoute& route, float paramMax) const;
    static float controlValue(const ModRoute& route);
    static float scaleFactor(const ModRoute& route);

    float getBaseValue() const { return baseValue; }
    float getAccumulator() const { return accumulator; }
    uint64_t getIndex() const { return index; }
    void setIndex(uint64_t i) { index = i; }
    uint16_t getParameterId() const { return parameterId; }
    uint8_t getCombineMode() const { return combineMode; }
    const ParameterInfo* getDescriptor() const { return descriptor; }
    ParameterActionListener* getListener() const { return listener; }
    const std::vector<ModRoute>& getRoutes() const { return routes; }

private:
    void unsubscribeAll();
    bool follows(const Modulator* m) const;
    void release(Modulator* m);
    void send(float v, bool modulated);

    float baseValue = 0.0f;
    float accumulator = 0.0f;
    uint64_t index = 0;
    uint16_t parameterId = 0;
    uint8_t combineMode = kCombineOffset;
    const ParameterInfo* descriptor = nullptr;   // not owned
    ParameterActionListener* listener = nullptr; // not owned
    std::vector<ModRoute> routes;
};

// The actions of one parameter. Elements keep their address for their whole
// life (growing or moving the vector never moves an action); shrinking destroys
// the surplus actions from the back.
class ParameterActionVector {
public:
    ParameterActionVector() = default;
    explicit ParameterActionVector(size_t count) { resize(count); }
    ParameterActionVector(ParameterActionVector&&) noexcept = default;
    ParameterActionVector& operator=(ParameterActionVector&&) noexcept = default;

    void resize(size_t count);
    size_t size() const { return actions.size(); }
    bool empty() const { return actions.empty(); }
    ParameterAction& operator[](size_t i) { return *actions[i]; }
    const ParameterAction& operator[](size_t i) const { return *actions[i]; }
    ParameterAction& front() { return *actions.front(); }

    template <typename Ptr, typename Ref>
    class Iter {
    public:
        explicit Iter(Ptr p) : p(p) {}
        Ref operator*() const { return **p; }
        Iter& operator++() { ++p; return *this; }
        bool operator==(const Iter& o) const { return p == o.p; }
        bool operator!=(const Iter& o) const { return p != o.p; }
    private:
        Ptr p;
    };
    using iterator = Iter<std::unique_ptr<ParameterAction>*, ParameterAction&>;
    using const_iterator = Iter<const std::unique_ptr<ParameterAction>*, const ParameterAction&>;
    iterator begin() { return iterator(actions.data()); }
    iterator end() { return iterator(actions.data() + actions.size()); }
    const_iterator begin() const { return const_iterator(actions.data()); }
    const_iterator end() const { return const_iterator(actions.data() + actions.size()); }

private:
    std::vector<std::unique_ptr<ParameterAction>> actions;
};

// clearRoutes on every action, in order.
void clearActionRoutes(ParameterActionVector& actions);
void clearActionTableRoutes(std::vector<ParameterActionVector>& table);

} // namespace VSQ
